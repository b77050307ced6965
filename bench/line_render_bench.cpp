// SPDX-License-Identifier: MIT
// The card's line output alone: one second of the DAC's staircase at the show's 22.2 kHz
// rendered through each card's analog stage down to the line's 96 kHz. "ms_per_show_second"
// is the real-time cost (the budget is 1.2 % of a core: 12 ms per second).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>

#include "pc/sb_analog.h"
#include "pc/sb_models.h"
#include "pc/sinks.h"

namespace {

class DiscardingSink final : public pc::AudioSink {
 public:
  void LineOut(uint64_t, uint32_t, const float* samples, uint32_t) override { benchmark::DoNotOptimize(samples); }
};

void BM_LineRender(benchmark::State& state) {
  const auto card = static_cast<pc::CardModel>(state.range(0));
  DiscardingSink sink;
  pc::sb::LineBoot(pc::sb::ModelRow(card), &sink);
  pc::sb::LineConfigure(1e6 / 45, {});
  int64_t t = 0;
  uint32_t i = 0;
  auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int n = 0; n < 22'222; ++n, t += 45'000, ++i)
      pc::sb::LineLevel(t, std::sin(i * 0.37) * 0.6 + std::sin(i * 0.011) * 0.3);
    pc::sb::LineAdvance(t);
    pc::sb::LineDeliver();
  }
  std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - started;
  state.counters["ms_per_show_second"] = wall.count() / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LineRender)
    ->Arg(int(pc::CardModel::Sb16))
    ->Arg(int(pc::CardModel::Pro))
    ->Arg(int(pc::CardModel::Sb1))
    ->Unit(benchmark::kMillisecond);

}  // namespace
