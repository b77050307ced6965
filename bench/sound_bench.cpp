// SPDX-License-Identifier: MIT
// One second of music through the whole sound path: the player's scheduler on the mixing
// clock, the driver's block starts in the card's interrupt, the card reading its bytes through
// the 8237 and putting out its line output (the DAC at 96 kHz through the 16's analog stage).
// Counter "x_realtime" is virtual seconds per wall second: the recorder needs the show far
// faster than real time. BM_LineOutputAndResampler adds what the host does with the line: none
// (the line alone), the recording's fixed 48 kHz resampler, or the speakers' variable one;
// its "ms_per_show_second" is the real-time cost.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "capture/resampler.h"
#include "memory/allocation.h"
#include "music/lifecycle.h"
#include "music/prepare.h"
#include "pc/machine.h"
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
  void LineOut(uint64_t, uint32_t, const float* samples, uint32_t) override { benchmark::DoNotOptimize(samples); }
  void DacBytes(int64_t, uint32_t, const uint8_t* samples, uint32_t count) override {
    total += count;
    benchmark::DoNotOptimize(samples);
  }
  uint64_t total = 0;
};

// The machine with the module playing on the 16, its audio into `sink`.
void StartMusic(pc::AudioSink* sink) {
  static std::vector<uint8_t> module = Module();
  pc::MachineConfig config;
  config.Audio = sink;
  pc::Boot(config);
  memory::Init();
  music::StartUp();
  music::InitDriver();
  sound::Driver().Stereo = false;
  music::PrepareModule(module.data(), static_cast<uint16_t>(module.size()), 22);
  music::StartPlayback();
}

// Wall nanoseconds of each iteration's second of show.
double SecondsOfShow(benchmark::State& state) {
  double wall_ns = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    pc::BusyWait(1'000'000'000);
    wall_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  }
  music::StopPlayback();
  return wall_ns;
}

void BM_OneSecondOfMusic(benchmark::State& state) {
  CountingSink sink;
  StartMusic(&sink);
  double wall_ns = SecondsOfShow(state);
  state.counters["x_realtime"] = static_cast<double>(state.iterations()) * 1e9 / wall_ns;
  state.counters["samples"] = static_cast<double>(sink.total);
}
BENCHMARK(BM_OneSecondOfMusic)->Unit(benchmark::kMillisecond);

// The line into a resampler as the host has it: 0 none, 1 the recording's, 2 the speakers'
// (its correction moved at every batch, as the drift control does).
class ResamplingSink final : public pc::AudioSink {
 public:
  explicit ResamplingSink(int kind) : kind_(kind) {
    if (kind == 1) resampler_ = std::make_unique<host::LineResampler>(96'000, 48'000);
    if (kind == 2) resampler_ = std::make_unique<host::LineResampler>(96'000, 48'000, 0.005);
  }
  void LineOut(uint64_t, uint32_t, const float* samples, uint32_t count) override {
    if (!resampler_) return benchmark::DoNotOptimize(samples);
    resampler_->Push(samples, count, out_);
    if (kind_ == 2) resampler_->SetCorrection(1e-4 * double(++batches_ % 7), 0);
    benchmark::DoNotOptimize(out_.data());
    out_.clear();
  }

 private:
  int kind_;
  std::unique_ptr<host::LineResampler> resampler_;
  std::vector<float> out_;
  uint64_t batches_ = 0;
};

void BM_LineOutputAndResampler(benchmark::State& state) {
  ResamplingSink sink(static_cast<int>(state.range(0)));
  StartMusic(&sink);
  double wall_ns = SecondsOfShow(state);
  state.counters["ms_per_show_second"] = wall_ns / 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LineOutputAndResampler)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
