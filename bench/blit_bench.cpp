// SPDX-License-Identifier: MIT
// The frame's transparent blits in every version this processor runs, on the show's own
// pictures: the 320 scroller columns along the wave, the logo, and one panel line of glyphs.
// Counter "vs_scalar" is the version's time over the plain loops', measured in the same run.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "assets/images/images.h"
#include "bench/ratio.h"
#include "demo/content.h"
#include "gfx/blit.h"
#include "gfx/blit_paths.h"
#include "gfx/font.h"
#include "gfx/sine.h"

namespace {

constexpr size_t Stride = gfx::ScreenWidth;

struct Pictures {
  Pictures()
      : frame(assets::BackgroundPicture, assets::BackgroundPicture + Stride * gfx::ScreenHeight),
        strip(Stride * 35),
        cell(16 * 30) {
    gfx::BuildSineTable(wave, 127, 128, 14, 14);
    gfx::InitFont();
    uint16_t position = 0;
    for (int step = 0; step < 200; ++step)
      gfx::AdvanceScroller(assets::FontSheet, strip.data(), cell.data(), 2, position, demo::ScrollTexts[0]);
    for (size_t x = 0; x < std::size(heights); ++x) heights[x] = static_cast<uint16_t>(140 + wave[x & 127]);
  }
  std::vector<uint8_t> frame, strip, cell;
  uint16_t wave[128];
  uint16_t heights[128 + gfx::ScreenWidth];  // phase p: the 320 from p on
};

Pictures& Shared() {
  static Pictures p;
  return p;
}

// The strip full of text, the wave at a phase 4 further on each call, as in the show.
void Scroller(const gfx::BlitPath& path) {
  Pictures& p = Shared();
  static unsigned phase = 0;
  phase = (phase + 4) & 127;
  path.Columns(p.strip.data(), p.frame.data(), p.heights + phase, 35);
}

void Logo(const gfx::BlitPath& path) {
  path.Rows(assets::LogoSprite, assets::LogoWidth, Shared().frame.data() + Stride * 70 + 50, assets::LogoWidth,
            assets::LogoHeight);
}

// The glyphs of one panel-sized line, set side by side.
void PanelLine(const gfx::BlitPath& path) {
  static const char text[] = "CODED BY THE SAME CREW AT 70 FRAMES";
  uint8_t* at = Shared().frame.data() + Stride * 20 + 13;
  for (const char* c = text; *c; ++c) {
    const gfx::GlyphEntry& e = gfx::SmallGlyphTable[*c - gfx::FirstGlyph];
    path.Rows(assets::FontSheet + e.Offset - gfx::FontSheetStride, Stride, at, e.Width, gfx::SmallGlyphHeight);
    at += e.Width;
  }
}

template <void (*Draw)(const gfx::BlitPath&)>
void BM_Blit(benchmark::State& state, const gfx::BlitPath* path) {
  if (!path->Supported()) {
    state.SkipWithError("not supported by this processor");
    return;
  }
  for (auto _ : state) {
    Draw(*path);
    benchmark::ClobberMemory();
  }
  state.counters["vs_scalar"] =
      bench::NsPerCall([&] { Draw(*path); }, 2000) / bench::NsPerCall([] { Draw(gfx::ScalarBlitPath()); }, 2000);
}

int RegisterAll() {
  for (const gfx::BlitPath& path : gfx::BlitPaths()) {
    std::string name = path.Name;
    benchmark::RegisterBenchmark(("BM_Scroller/" + name).c_str(), BM_Blit<Scroller>, &path);
    benchmark::RegisterBenchmark(("BM_Logo/" + name).c_str(), BM_Blit<Logo>, &path);
    benchmark::RegisterBenchmark(("BM_PanelLine/" + name).c_str(), BM_Blit<PanelLine>, &path);
  }
  return 0;
}
const int registered = RegisterAll();

}  // namespace
