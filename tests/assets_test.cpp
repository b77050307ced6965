// The content properties the program relies on, checked on the built-in images and palette.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "assets/images/images.h"
#include "demo/content.h"
#include "gfx/blit.h"
#include "gfx/font.h"

namespace {

bool SmallFontEntry(uint8_t c) { return c >= 1 && c <= 11; }

uint8_t SheetAt(int x, int y) { return assets::FontSheet[320 * y + x]; }

TEST(Assets, PaletteIsBlackThenThePanelColours) {
  const uint8_t* p = assets::DemoPalette;
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[2], 0);
  for (int e = 1; e <= 11; ++e) {
    EXPECT_EQ(p[3 * e + 0], demo::FadeTargets[e].Red) << "entry " << e;
    EXPECT_EQ(p[3 * e + 1], demo::FadeTargets[e].Green) << "entry " << e;
    EXPECT_EQ(p[3 * e + 2], demo::FadeTargets[e].Blue) << "entry " << e;
  }
  for (uint32_t i = 0; i < assets::PaletteBytes; ++i) ASSERT_LE(p[i], 63) << "component " << i;
}

TEST(Assets, PictureAndLogoLeaveThePanelEntriesAlone) {
  for (uint8_t c : assets::BackgroundPicture) ASSERT_FALSE(SmallFontEntry(c));
  for (uint8_t c : assets::LogoSprite) ASSERT_FALSE(SmallFontEntry(c));
}

TEST(Assets, LogoAtItsRightmostPlaceDrawsNothingIntoTheNextRow) {
  for (int y = 0; y < 60; ++y)
    for (int x = 265; x < 269; ++x) ASSERT_EQ(assets::LogoSprite[269 * y + x], 0) << "x " << x << ", y " << y;
  std::vector<uint8_t> frame(64000, 0);
  gfx::BlitSprite(assets::LogoSprite, frame.data(), 55, 100, 269, 60, 0);
  for (int y = 100; y <= 160; ++y)
    for (int x = 0; x < 55; ++x) ASSERT_EQ(frame[320 * y + x], 0) << "x " << x << ", y " << y;
}

// Every pixel of the sheet that lies in a small glyph, by the table.
std::vector<bool> SmallGlyphPixels() {
  std::vector<bool> inside(assets::FontSheetBytes, false);
  for (const gfx::GlyphEntry& e : gfx::SmallGlyphTable) {
    if (e.Offset == gfx::AbsentGlyph) continue;
    int x0 = e.Offset % 320, y0 = e.Offset / 320 - 1;
    for (int y = y0; y < y0 + 14; ++y)
      for (int x = x0; x < x0 + e.Width; ++x) inside[320 * y + x] = true;
  }
  return inside;
}

TEST(Assets, OnlyTheSmallFontUsesThePanelEntries) {
  std::vector<bool> small = SmallGlyphPixels();
  for (uint32_t i = 0; i < assets::FontSheetBytes; ++i) {
    uint8_t c = assets::FontSheet[i];
    if (small[i]) {
      ASSERT_TRUE(c == 0 || SmallFontEntry(c)) << "x " << i % 320 << ", y " << i / 320;
    } else {
      ASSERT_FALSE(SmallFontEntry(c)) << "x " << i % 320 << ", y " << i / 320;
    }
  }
}

TEST(Assets, EveryPresentGlyphHasPixelsAndTheSpacesAreEmpty) {
  for (int code = 32; code <= 90; ++code) {
    const gfx::GlyphEntry& large = gfx::LargeGlyphTable[code - 32];
    if (large.Offset != gfx::AbsentGlyph) {
      int x0 = large.Offset % 320, y0 = large.Offset / 320, pixels = 0;
      for (int y = y0; y < y0 + 30; ++y)
        for (int x = x0; x < x0 + 16; ++x) {
          pixels += SheetAt(x, y) != 0;
          if (x - x0 >= 14) {
            EXPECT_EQ(SheetAt(x, y), 0) << "large '" << char(code) << "' column " << x - x0;
          }
        }
      EXPECT_EQ(pixels == 0, code == ' ') << "large '" << char(code) << "'";
    }
    const gfx::GlyphEntry& small = gfx::SmallGlyphTable[code - 32];
    if (small.Offset != gfx::AbsentGlyph) {
      int x0 = small.Offset % 320, y0 = small.Offset / 320 - 1, pixels = 0;
      for (int y = y0; y < y0 + 14; ++y)
        for (int x = x0; x < x0 + small.Width; ++x) pixels += SheetAt(x, y) != 0;
      EXPECT_EQ(pixels == 0, code == ' ') << "small '" << char(code) << "'";
    }
  }
}

}  // namespace
