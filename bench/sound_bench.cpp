// One second of music through the whole sound path: the player's scheduler on the mixing
// clock, the driver's block starts in the card's interrupt, the card reading its bytes through
// the 8237 and putting out what is heard. Counter "x_realtime" is virtual seconds per wall
// second: the recorder needs the show far faster than real time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "memory/allocation.h"
#include "pc/machine.h"
#include "music/prepare.h"
#include "music/lifecycle.h"
#include "sound/driver_state.h"

namespace {

// A 4-channel module of one pattern: every row starts a looping 4000-byte sample on each channel.
std::vector<uint8_t> Module() {
  std::vector<uint8_t> m(1084 + 1024 + 4000, 0);
  uint8_t* h = &m[20];
  h[22] = 4000 / 2 >> 8;
  h[23] = static_cast<uint8_t>(4000 / 2);
  h[25] = 64;
  h[28] = 2000 >> 8;
  h[29] = static_cast<uint8_t>(2000);
  m[950] = 1;
  std::memcpy(&m[1080], "M.K.", 4);
  for (int row = 0; row < 64; ++row)
    for (int ch = 0; ch < 4; ++ch) {
      uint8_t* c = &m[1084 + row * 16 + ch * 4];
      c[0] = 428 >> 8;
      c[1] = 428 & 0xFF;
      c[2] = 0x10;
    }
  for (int i = 0; i < 4000; ++i) m[2108 + i] = static_cast<uint8_t>(i * 7);
  return m;
}

class CountingSink final : public pc::AudioSink {
 public:
  void Samples(int64_t, uint32_t, const uint8_t* samples, uint32_t count) override {
    total += count;
    benchmark::DoNotOptimize(samples);
  }
  uint64_t total = 0;
};

void BM_OneSecondOfMusic(benchmark::State& state) {
  static std::vector<uint8_t> module = Module();
  CountingSink sink;
  pc::MachineConfig config;
  config.Audio = &sink;
  pc::Boot(config);
  memory::Init();
  music::StartUp();
  music::InitDriver();
  sound::Driver().Stereo = false;
  music::PrepareModule(module.data(), static_cast<uint16_t>(module.size()), 22);
  music::StartPlayback();
  double wall_ns = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    pc::BusyWait(1'000'000'000);
    wall_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  }
  music::StopPlayback();
  state.counters["x_realtime"] = static_cast<double>(state.iterations()) * 1e9 / wall_ns;
  state.counters["samples"] = static_cast<double>(sink.total);
}
BENCHMARK(BM_OneSecondOfMusic)->Unit(benchmark::kMillisecond);

}  // namespace
