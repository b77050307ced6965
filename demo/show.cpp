// SPDX-License-Identifier: MIT
#include "demo/show.h"

#include <algorithm>
#include <array>
#include <vector>
#include "assets/images/images.h"
#include "clock/frame_clock.h"
#include "console/console.h"
#include "demo/panel.h"
#include "demo/program.h"

#include "gfx/blit.h"
#include "gfx/blit_paths.h"
#include "gfx/font.h"
#include "gfx/sine.h"
#include "gfx/vga_services.h"

namespace demo {

namespace {
ShowState g;

constexpr uint16_t WaveMask = WaveTableEntries - 1;
constexpr int16_t LogoStartX = 50, LogoStartY = 70;
constexpr int16_t LogoMinX = 3, LogoMaxX = 55, LogoMinY = 3, LogoMaxY = 139;
constexpr uint16_t PanelX = 13;
constexpr uint16_t PanelLineY[PanelLineCount] = {20, 40, 60};
constexpr uint16_t ScrollerTop = 140;
constexpr uint16_t ScrollStripRows = 35;

// Unclipped: at x = 55 the sprite's four rightmost columns, all transparent, pass the edge.
// Kept quirk: logo drawn unclipped. At x = 55 its four transparent rightmost columns fall past
// the edge and draw nothing.
void DrawLogo(uint8_t* frame) {
  gfx::BlitSprite(assets::LogoSprite, frame, static_cast<uint16_t>(g.LogoX), static_cast<uint16_t>(g.LogoY),
                  assets::LogoWidth, assets::LogoHeight, 0);
}

// The columns' heights for every phase: entry i is 140 + ScrollerWave[i mod 128], so that the
// 320 heights of phase p are the entries from p on (made again whenever the wave is).
uint16_t g_scroller_heights[WaveMask + 1 + gfx::ScreenWidth];

void MakeScrollerHeights() {
  for (size_t i = 0; i < std::size(g_scroller_heights); ++i)
    g_scroller_heights[i] = static_cast<uint16_t>(ScrollerTop + g.ScrollerWave[i & WaveMask]);
}

// The scroller's column x goes to height 140 + ScrollerWave[(2 v FrameCounter + x) mod 128],
// where v is the speed, or speed + 2 while paused, so that the wave moves on during a pause.
void DrawScroller(const uint8_t* strip, uint8_t* frame) {
  uint16_t v = g.ScrollSpeed >= 1 ? g.ScrollSpeed : static_cast<uint16_t>(g.ScrollSpeed + 2);
  auto phase = static_cast<uint16_t>(2u * v * g.FrameCounter);  // 16-bit product, low 7 bits used
  // BlitMasked(strip, frame, x, y[x], 1, 35, x) for each x
  gfx::BlitColumns(strip, frame, g_scroller_heights + (phase & WaveMask), ScrollStripRows);
}

// The widest small glyph: with it, the bound on where a panel line's glyphs can land.
constexpr uint16_t WidestSmallGlyph() {
  uint16_t widest = 0;
  for (const gfx::GlyphEntry& e : gfx::SmallGlyphTable) widest = std::max<uint16_t>(widest, e.Width);
  return widest;
}
// A line of 255 of the widest glyphs from the last line's start stays inside the frame, so the
// panel's glyphs never touch a byte outside it.
static_assert(size_t{gfx::ScreenWidth} * (PanelLineY[PanelLineCount - 1] + gfx::SmallGlyphHeight - 1) + PanelX +
                  255u * WidestSmallGlyph() <=
              gfx::FrameBytes);

// The panel's glyphs change only with its page, so they are drawn once per page into a layer
// of their own (0 where no glyph pixel lands) and the layer is put over each frame: the same
// pixels as drawing the glyphs one after another over the frame, since a glyph pixel over the
// layer's earlier ones wins as it would over the frame.
class PanelLayer {
 public:
  void DrawOver(const PString (&lines)[PanelLineCount], uint8_t* frame) {
    if (!valid_ || !std::equal(lines, lines + PanelLineCount, lines_, Same)) Build(lines);
    const gfx::BlitPath& path = gfx::ActiveBlitPath();
    for (const Band& b : bands_)
      path.Rows(layer_.data() + b.Offset, gfx::ScreenWidth, frame + b.Offset, b.Width, b.Rows);
  }

 private:
  // Rows one after another with a glyph pixel, and the columns that hold them.
  struct Band {
    size_t Offset, Width, Rows;
  };

  static bool Same(const PString& a, const PString& b) { return a.View() == b.View(); }

  void Build(const PString (&lines)[PanelLineCount]) {
    layer_.fill(0);
    for (int line = 0; line < PanelLineCount; ++line) {
      gfx::DrawText(lines[line], assets::FontSheet, layer_.data(), PanelX, PanelLineY[line]);
      lines_[line] = lines[line];
    }
    bands_.clear();
    for (size_t r = 0; r < gfx::ScreenHeight;) {
      size_t first = gfx::ScreenWidth, last = 0, rows = 0;
      for (; r + rows < gfx::ScreenHeight; ++rows) {
        const uint8_t* row = layer_.data() + gfx::ScreenWidth * (r + rows);
        const uint8_t* opaque = std::find_if(row, row + gfx::ScreenWidth, [](uint8_t p) { return p != 0; });
        if (opaque == row + gfx::ScreenWidth) break;
        const uint8_t* end = std::find_if(std::make_reverse_iterator(row + gfx::ScreenWidth),
                                          std::make_reverse_iterator(row), [](uint8_t p) { return p != 0; })
                                 .base();
        first = std::min<size_t>(first, opaque - row);
        last = std::max<size_t>(last, end - row);
      }
      if (rows != 0) bands_.push_back({gfx::ScreenWidth * r + first, last - first, rows});
      r += rows + 1;
    }
    valid_ = true;
  }

  std::array<uint8_t, gfx::FrameBytes> layer_{};
  PString lines_[PanelLineCount];
  std::vector<Band> bands_;
  bool valid_ = false;
};

PanelLayer g_panel_layer;
}  // namespace

const ShowState& Show() { return g; }

void InitShow() {
  g = ShowState{};
  for (int t = 0; t < ScrollTextCount; ++t) g.ScrollTexts[t] = ScrollTexts[t];
  MakeScrollerHeights();
}

void PlaceLogoAndScroller() {
  g.LogoX = LogoStartX;
  g.LogoY = LogoStartY;
  g.LogoDx = 1;
  g.LogoDy = 1;
  g.ScrollSpeed = ScrollerSpeed;
}

void BuildWaveTables() {
  gfx::BuildSineTable(g.ScrollerWave, WaveTableEntries - 1, WaveTableEntries, 14, 14);
  MakeScrollerHeights();
  gfx::BuildSineTable(g.PictureWave, WaveTableEntries - 1, WaveTableEntries, 4, 4);
}

void MoveLogo() {
  g.LogoX = static_cast<int16_t>(g.LogoX + g.LogoDx);
  g.LogoY = static_cast<int16_t>(g.LogoY + g.LogoDy);
  if (g.LogoX >= LogoMaxX || g.LogoX <= LogoMinX) g.LogoDx = static_cast<int16_t>(-g.LogoDx);
  if (g.LogoY >= LogoMaxY || g.LogoY <= LogoMinY) g.LogoDy = static_cast<int16_t>(-g.LogoDy);
}

void WaveIn() {
  uint8_t* picture = pc::Ptr(Current().PictureCopy);
  uint8_t* work = pc::Ptr(Current().WorkFrame);
  g.WaveStep = WaveInFrames;
  do {
    ++g.FrameCounter;
    MoveLogo();
    gfx::LoadPicture(assets::BackgroundPicture, picture);
    DrawLogo(picture);
    --g.WaveStep;
    // k x r spreads the row phases at first and collapses them to entry 0 (a shift of 4).
    for (uint16_t r = 0; r < gfx::ScreenHeight; ++r) {
      auto shift = static_cast<int16_t>(g.PictureWave[(g.WaveStep * r) & WaveMask]);
      gfx::ShiftRow(picture, work, gfx::ScreenWidth, shift, r);
    }
    frameclock::WaitFrameTick();
    gfx::PresentFrame(work, gfx::PresentWaitRetraceStart);
  } while (g.WaveStep != 0);
}

bool MainSceneFrame() {
  const State& program = Current();
  uint8_t* work = pc::Ptr(program.WorkFrame);
  uint8_t* strip = pc::Ptr(program.ScrollStrip);
  const PString& text = g.ScrollTexts[g.TextIndex];

  // Count the frame, move the logo.
  ++g.FrameCounter;
  MoveLogo();
  // The clean picture, the logo over it.
  gfx::CopyFrame(pc::Ptr(program.PictureCopy), work);
  DrawLogo(work);
  // The panel lines; whether they show depends on palette entries 1 to 11.
  g_panel_layer.DrawOver(Panel().PanelLines, work);
  // A pause marker next in the text is consumed, never drawn, and stops the scroller.
  // Kept quirk: two pause markers, one pause. Tested during a pause too: two markers in a row
  // are taken in two frames.
  if (text.At(g.TextPos + 1u) == PauseMarker) {
    ++g.TextPos;
    g.ScrollSpeed = 0;
    g.PauseActive = true;
  }
  if (g.PauseActive) ++g.PauseCount;
  // The panel's fade step.
  PanelCycleStep();
  // Kept quirk: pause of 79 frames. It ends in the frame its counter reaches 80.
  if (g.PauseCount == PauseFrames) {
    g.PauseCount = 0;
    g.ScrollSpeed = ScrollerSpeed;
    g.PauseActive = false;
  }
  // Feed the strip, draw it along the wave.
  if (g.ScrollSpeed >= 1)
    gfx::AdvanceScroller(assets::FontSheet, strip, pc::Ptr(program.GlyphCell), g.ScrollSpeed, g.TextPos, text);
  DrawScroller(strip, work);
  // Kept quirk: last character of a scroll text never fed. Next text once the second-to-last
  // character is taken.
  if (int{g.TextPos} >= int{text.Length} - 1) {
    g.TextIndex = static_cast<uint8_t>((g.TextIndex + 1) % ScrollTextCount);
    g.TextPos = 0;
  }
  // Wait for the tick, present without a retrace wait.
  frameclock::WaitFrameTick();
  gfx::PresentFrame(work, gfx::PresentNoWait);
  // A waiting key ends the scene; it stays in the buffer.
  return !console::KeyWaiting();
}

void RunMainScene() {
  while (MainSceneFrame()) {
  }
}

void WaveOut() {
  uint8_t* work = pc::Ptr(Current().WorkFrame);
  do {
    ++g.WaveStep;
    ++g.WaveOutCount;
    // In place: the shifts pile up and each row's last pixels repeat behind it.
    for (uint16_t r = 0; r < gfx::ScreenHeight; ++r) {
      auto shift = static_cast<int16_t>(g.PictureWave[(g.WaveStep + r) & WaveMask]);
      gfx::ShiftRow(work, work, gfx::ScreenWidth, shift, r);
    }
    gfx::PresentFrame(work, gfx::PresentWaitRetraceStart);
  } while (g.WaveOutCount != WaveOutFrames);
}

uint32_t ScrollTextsOnceFrames() {
  constexpr uint32_t FramesPerCharacter = (gfx::LargeCellWidth - 1) / ScrollerSpeed;
  constexpr uint32_t FramesPerPause = PauseFrames - 1;  // the frame the count reaches 80 moves on
  constexpr uint32_t CrossingFrames = gfx::ScreenWidth / ScrollerSpeed;
  uint32_t characters = 0, pauses = 0;
  bool in_pause = false;
  for (const PString& text : ScrollTexts) {
    for (unsigned n = 1; n < text.Length; ++n) {  // the last character is never fed
      uint8_t ch = gfx::UpperCase(text.At(n));
      if (ch == PauseMarker) {
        if (!in_pause) ++pauses;  // markers in a row give one pause
        in_pause = true;
        continue;
      }
      in_pause = false;
      if (ch >= gfx::FirstGlyph && ch <= gfx::LastGlyph) ++characters;  // others are stepped over
    }
  }
  return FramesPerCharacter * characters + FramesPerPause * pauses + CrossingFrames;
}

}  // namespace demo
