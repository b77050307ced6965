// SPDX-License-Identifier: MIT
// The whole show rendered as --record renders it, without the encoder: 60 s of virtual time
// (the detection report, the wave-in, the main scene until the key at 60 s, the wave-out,
// the fade and the end screen) on the default card.
//
// Counters: "vs_memcpy" is the wall time per retrace against two 64,000-byte memcpy calls
// measured in the same run; "x_real_time" is seconds of show per second of wall time.
// "program/<level>" is the machine and the program alone, once for each vector level the
// processor has (blits and mixer at that level); "record_WxH" adds the recorder: every retrace
// captured, scaled to W x H palette indices (what the encoder would be given), and the sound
// track.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench/fixed_key.h"
#include "bench/ratio.h"
#include "capture/record.h"
#include "demo/program.h"
#include "frontend/text_screen.h"
#include "gfx/blit_paths.h"
#include "pc/machine.h"
#include "pc/sb_card.h"
#include "pc/vga.h"
#include "player/channel_mixer.h"

namespace {

void RenderShow(benchmark::State& state, int width, int height) {
  double show_s = 0, wall_s = 0;
  uint64_t frames = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    host::CursorTracker cursor;
    host::NullEncoder encoder;
    std::unique_ptr<host::Recorder> recorder;
    if (width > 0) recorder = std::make_unique<host::Recorder>(encoder, width, height, cursor);
    bench::FixedKey key;
    pc::MachineConfig config;
    config.Video = recorder.get();
    config.Audio = recorder.get();
    config.Text = &cursor;
    config.Keys = &key;
    pc::Boot(config);
    pc::RunProgram(demo::Main);
    pc::sb::Flush();
    if (recorder) benchmark::DoNotOptimize(recorder->FinishSound().data());
    wall_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    show_s += double(pc::NowNs()) / 1e9;
    frames += pc::vga::RetraceCount();
  }
  state.counters["show_s"] = show_s / double(state.iterations());
  state.counters["x_real_time"] = show_s / wall_s;
  state.counters["vs_memcpy"] = wall_s * 1e9 / double(frames) / (2 * bench::MemcpyFrameNs());
}

void BM_RenderShow_program(benchmark::State& state, cpu::Level level) {
  gfx::UseBlitPath(gfx::FastestBlitPath(level));
  player::UseMixerPath(player::FastestMixerPath(level));
  state.SetLabel(std::string("blit ") + gfx::ActiveBlitPath().Name + ", mixer " + player::ActiveMixerPath().Name);
  RenderShow(state, 0, 0);
  gfx::UseBlitPath(gfx::FastestBlitPath(cpu::Chosen()));
  player::UseMixerPath(player::FastestMixerPath(cpu::Chosen()));
}
void BM_RenderShow_record_1600x1200(benchmark::State& state) { RenderShow(state, 1600, 1200); }
void BM_RenderShow_record_2880x400(benchmark::State& state) {
  RenderShow(state, host::MasterWidth, host::MasterHeight);
}
int RegisterProgram() {
  for (cpu::Level level : bench::LevelsHere())
    benchmark::RegisterBenchmark((std::string("BM_RenderShow_program/") + cpu::Name(level)).c_str(),
                                 BM_RenderShow_program, level)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  return 0;
}
const int program_registered = RegisterProgram();
BENCHMARK(BM_RenderShow_record_1600x1200)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RenderShow_record_2880x400)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
