// SPDX-License-Identifier: MIT
// One main-scene frame, all of it: picture copy, logo, panel lines, the panel's fade step,
// the scroll feed, 320 scroller columns, the frame clock's wait (a halt to the next tick of
// the deterministic machine), the present into video memory and the key test. Counter
// "vs_2memcpy" is its time over that of two 64,000-byte memcpy calls, measured in the same run.
// It runs once for each blit version the processor has ("BM_MainSceneFrame/<level>").

#include <benchmark/benchmark.h>

#include <string>

#include "assets/images/images.h"
#include "bench/ratio.h"
#include "demo/program.h"
#include "demo/show.h"
#include "gfx/blit.h"
#include "gfx/blit_paths.h"
#include "pc/machine.h"

namespace {

void BM_MainSceneFrame(benchmark::State& state, const gfx::BlitPath* path) {
  gfx::UseBlitPath(*path);
  pc::MachineConfig config;
  config.Card.Model = pc::CardModel::None;
  pc::Boot(config);
  demo::StartUp();
  demo::WaveIn();
  gfx::LoadPicture(assets::BackgroundPicture, pc::Ptr(demo::Current().PictureCopy));

  auto frame = [] { benchmark::DoNotOptimize(demo::MainSceneFrame()); };
  for (auto _ : state) {
    frame();
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string("blit ") + path->Name);
  state.counters["vs_2memcpy"] = bench::LeastNsPerCall(frame, 2000) / (2 * bench::MemcpyFrameNs());
  gfx::UseBlitPath(gfx::FastestBlitPath(cpu::Chosen()));
}

int RegisterAll() {
  for (cpu::Level level : bench::LevelsHere())
    benchmark::RegisterBenchmark((std::string("BM_MainSceneFrame/") + cpu::Name(level)).c_str(), BM_MainSceneFrame,
                                 &gfx::FastestBlitPath(level));
  return 0;
}
const int registered = RegisterAll();

}  // namespace
