// SPDX-License-Identifier: MIT
// Every vector version of the transparent blits this processor runs against the plain byte
// loops: a table of widths, heights, positions and transparent runs on random bytes, the
// scroller's columns at many heights, and the real logo, glyphs and scroll strip. Buffers are
// sized to exactly what the plain loops may touch, so that the sanitizer builds catch a byte
// read or written beyond it; the bytes around are compared too.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "assets/images/images.h"
#include "demo/content.h"
#include "gfx/blit.h"
#include "gfx/blit_paths.h"
#include "gfx/font.h"
#include "gfx/sine.h"

namespace {

constexpr size_t Stride = gfx::ScreenWidth;
constexpr size_t FrameBytes = Stride * gfx::ScreenHeight;

std::vector<const gfx::BlitPath*> VectorPaths() {
  std::vector<const gfx::BlitPath*> paths;
  for (const gfx::BlitPath& p : gfx::BlitPaths())
    if (&p != &gfx::ScalarBlitPath() && p.Supported()) paths.push_back(&p);
  return paths;
}

TEST(BlitPaths, TheScalarLoopsAreOfferedAndTheActiveVersionRunsHere) {
  EXPECT_STREQ(gfx::ScalarBlitPath().Name, "scalar");
  EXPECT_TRUE(gfx::ActiveBlitPath().Supported());
  EXPECT_EQ(&gfx::ActiveBlitPath(), &gfx::FastestBlitPath(cpu::Chosen()));
  EXPECT_EQ(&gfx::FastestBlitPath(cpu::Detected()),
            VectorPaths().empty() ? &gfx::ScalarBlitPath() : VectorPaths().front());
}

size_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  return static_cast<size_t>(std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin());
}

// How the source bytes of a case are made transparent.
enum class Holes { Random, None, All, LastRows, RowTails, Runs };

struct RowsCase {
  size_t Width, Height, X, SourceStride;  // stride 0: packed, the width
  Holes Pattern;
};

std::vector<uint8_t> MakeSource(const RowsCase& c, size_t stride, std::mt19937& rng) {
  std::vector<uint8_t> s((c.Height - 1) * stride + c.Width);
  std::uniform_int_distribution<int> byte(1, 255), coin(0, 1), run(1, 70);
  for (auto& v : s) v = static_cast<uint8_t>(byte(rng));
  for (size_t r = 0; r < c.Height; ++r) {
    uint8_t* row = &s[r * stride];
    for (size_t i = 0; i < c.Width; ++i) {
      bool hole = false;
      switch (c.Pattern) {
        case Holes::Random: hole = coin(rng) != 0; break;
        case Holes::None: break;
        case Holes::All: hole = true; break;
        case Holes::LastRows: hole = r + 3 >= c.Height; break;
        case Holes::RowTails: hole = i >= c.Width / 2; break;
        case Holes::Runs: hole = (i / static_cast<size_t>(run(rng) + 1)) % 2 == 0; break;
      }
      if (hole) row[i] = 0;
    }
  }
  return s;
}

// The destination ends right after the last byte the plain loops write (a transparent tail may
// lie beyond it), or holds one row when nothing is written.
size_t DestinationBytes(const RowsCase& c, const std::vector<uint8_t>& source, size_t stride) {
  size_t end = Stride;
  for (size_t r = 0; r < c.Height; ++r)
    for (size_t i = 0; i < c.Width; ++i)
      if (source[r * stride + i] != 0) end = std::max(end, Stride * r + c.X + i + 1);
  return end;
}

TEST(BlitPaths, RowsMatchThePlainLoopsOnEveryShape) {
  std::vector<RowsCase> cases;
  const Holes patterns[] = {Holes::Random, Holes::None, Holes::All, Holes::LastRows, Holes::RowTails, Holes::Runs};
  for (size_t width : {1, 2, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 269, 320})
    for (Holes pattern : patterns) {
      cases.push_back({width, 14, 13, 0, pattern});                                      // packed, as the logo
      cases.push_back({width, 5, 320 - std::min<size_t>(width, 320), Stride, pattern});  // to the right edge
    }
  cases.push_back({10, 3, 315, 0, Holes::None});  // past x = 319 into the next row
  cases.push_back({269, 60, 55, 0, Holes::RowTails});
  cases.push_back({9, 1, 0, Stride, Holes::Random});
  std::mt19937 rng(18);
  for (const gfx::BlitPath* path : VectorPaths())
    for (const RowsCase& c : cases) {
      SCOPED_TRACE(testing::Message() << path->Name << ": width " << c.Width << ", height " << c.Height << ", x " << c.X
                                      << ", stride " << c.SourceStride << ", holes " << int(c.Pattern));
      size_t stride = c.SourceStride ? c.SourceStride : c.Width;
      std::vector<uint8_t> source = MakeSource(c, stride, rng);
      std::vector<uint8_t> expected(DestinationBytes(c, source, stride));
      for (auto& v : expected) v = static_cast<uint8_t>(rng());
      std::vector<uint8_t> actual = expected;
      gfx::ScalarBlitPath().Rows(source.data(), stride, expected.data() + c.X, c.Width, c.Height);
      path->Rows(source.data(), stride, actual.data() + c.X, c.Width, c.Height);
      ASSERT_EQ(FirstDifference(actual, expected), actual.size());
    }
}

// A frame with two rows of guard bytes below it, which the columns must not touch.
struct ColumnsCase {
  uint16_t Height, Top, Spread;
  bool Steps;  // heights jump between Top and Top + Spread from column to column
};

TEST(BlitPaths, ColumnsMatchThePlainLoopsAtEveryHeight) {
  const ColumnsCase cases[] = {
      {35, 140, 28, false}, {35, 140, 28, true}, {35, 165, 0, false}, {1, 0, 1, true},
      {1, 199, 0, false},   {30, 0, 63, true},   {64, 0, 63, false},  {65, 10, 5, false},
      {20, 50, 64, true},   {20, 0, 179, false}, {7, 100, 31, false}, {35, 0, 32, true},
  };
  std::mt19937 rng(35);
  for (const gfx::BlitPath* path : VectorPaths())
    for (const ColumnsCase& c : cases) {
      SCOPED_TRACE(testing::Message() << path->Name << ": height " << c.Height << ", top " << c.Top << ", spread "
                                      << c.Spread << (c.Steps ? ", steps" : ""));
      uint16_t y[gfx::ScreenWidth];
      std::uniform_int_distribution<int> spread(0, c.Spread);
      for (size_t x = 0; x < gfx::ScreenWidth; ++x)
        y[x] = static_cast<uint16_t>(c.Top + (c.Steps ? (x % 3 == 0 ? c.Spread : 0) : spread(rng)));
      // Random strip with holes; rows that would land below the frame stay transparent.
      std::vector<uint8_t> strip(Stride * c.Height);
      for (size_t r = 0; r < c.Height; ++r)
        for (size_t x = 0; x < Stride; ++x)
          strip[r * Stride + x] = y[x] + r >= gfx::ScreenHeight || rng() % 3 == 0 ? 0 : static_cast<uint8_t>(rng());
      std::vector<uint8_t> expected(FrameBytes + 2 * Stride);
      for (auto& v : expected) v = static_cast<uint8_t>(rng());
      std::vector<uint8_t> actual = expected;
      gfx::ScalarBlitPath().Columns(strip.data(), expected.data(), y, c.Height);
      path->Columns(strip.data(), actual.data(), y, c.Height);
      ASSERT_EQ(FirstDifference(actual, expected), actual.size());
    }
}

// The show's own pictures: the logo along its bouncing path over the background, every small
// glyph at every pen position modulo 8, and the scroll strip fed with the first scroll text
// drawn along the wave at every phase.
TEST(BlitPaths, TheRealAssetsDrawAsWithThePlainLoops) {
  std::vector<uint8_t> background(assets::BackgroundPicture, assets::BackgroundPicture + FrameBytes);
  for (const gfx::BlitPath* path : VectorPaths()) {
    SCOPED_TRACE(path->Name);
    int x = 50, y = 70, dx = 1, dy = 1;
    for (int frame = 0; frame < 300; ++frame) {
      x += dx, y += dy;
      if (x >= 55 || x <= 3) dx = -dx;
      if (y >= 139 || y <= 3) dy = -dy;
      std::vector<uint8_t> expected = background, actual = background;
      uint8_t* at = nullptr;
      at = expected.data() + Stride * y + x;
      gfx::ScalarBlitPath().Rows(assets::LogoSprite, assets::LogoWidth, at, assets::LogoWidth, assets::LogoHeight);
      at = actual.data() + Stride * y + x;
      path->Rows(assets::LogoSprite, assets::LogoWidth, at, assets::LogoWidth, assets::LogoHeight);
      ASSERT_EQ(FirstDifference(actual, expected), actual.size()) << "logo at " << x << ", " << y;
    }
    for (const gfx::GlyphEntry& e : gfx::SmallGlyphTable) {
      if (e.Offset == gfx::AbsentGlyph) continue;
      for (size_t pen = 0; pen < 8; ++pen) {
        std::vector<uint8_t> expected = background, actual = background;
        const uint8_t* glyph = assets::FontSheet + e.Offset - gfx::FontSheetStride;
        gfx::ScalarBlitPath().Rows(glyph, Stride, expected.data() + Stride * 20 + 13 + pen, e.Width, 14);
        path->Rows(glyph, Stride, actual.data() + Stride * 20 + 13 + pen, e.Width, 14);
        ASSERT_EQ(FirstDifference(actual, expected), actual.size()) << "glyph at offset " << e.Offset;
      }
    }
    uint16_t wave[128];
    gfx::BuildSineTable(wave, 127, 128, 14, 14);
    std::vector<uint8_t> strip(Stride * 35), cell(16 * 30);
    gfx::InitFont();
    uint16_t position = 0;
    for (int step = 0; step < 128; ++step) {
      gfx::AdvanceScroller(assets::FontSheet, strip.data(), cell.data(), 2, position, demo::ScrollTexts[0]);
      uint16_t heights[gfx::ScreenWidth];
      for (size_t c = 0; c < gfx::ScreenWidth; ++c) heights[c] = static_cast<uint16_t>(140 + wave[(step + c) & 127]);
      std::vector<uint8_t> expected = background, actual = background;
      gfx::ScalarBlitPath().Columns(strip.data(), expected.data(), heights, 35);
      path->Columns(strip.data(), actual.data(), heights, 35);
      ASSERT_EQ(FirstDifference(actual, expected), actual.size()) << "scroller step " << step;
    }
  }
}

}  // namespace
