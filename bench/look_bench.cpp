// SPDX-License-Identifier: MIT
// The looks drawn at the window's sizes (1x to fullscreen) and a recording's: one frame of the
// main scene's background through its palette, as the window draws it at every present. The
// window's budget is a refresh: 16.7 ms at 60 Hz, on the program's own thread.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "assets/images/images.h"
#include "frontend/look.h"

namespace {

void Look(benchmark::State& state) {
  const auto look = static_cast<host::Look>(state.range(0));
  const int w = int(state.range(1)), h = int(state.range(2));
  uint32_t colours[256];
  for (int i = 0; i < 256; ++i) colours[i] = uint32_t(i) * 0x010305u & 0xFFFFFFu;
  host::LookRenderer renderer;
  renderer.Configure(look, 320, 200, w, h);
  std::vector<uint32_t> out(size_t(w) * size_t(h));
  for (auto _ : state) {
    renderer.Draw(assets::BackgroundPicture, colours, reinterpret_cast<uint8_t*>(out.data()), size_t(w) * 4);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(host::LookName(look));
  state.counters["pixels_per_s"] = benchmark::Counter(double(w) * h, benchmark::Counter::kIsIterationInvariantRate);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int look = 0; look < 3; ++look)
    for (auto [w, h] : {std::pair{640, 480}, std::pair{1280, 960}, std::pair{1440, 1080}, std::pair{1600, 1200}})
      b->Args({look, w, h});
}
BENCHMARK(Look)->Apply(Sizes)->Unit(benchmark::kMillisecond);

}  // namespace
