// SPDX-License-Identifier: MIT
// The content properties the program relies on, checked on the built-in images and palette.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/images/images.h"
#include "capture/png.h"
#include "demo/content.h"
#include "gfx/blit.h"
#include "gfx/font.h"

namespace {

// Entries 1 to 11 are the panel colours, which the tests below reserve for the small font; entry 0
// is black and is not counted here.
bool SmallFontEntry(uint8_t c) { return c >= 1 && c <= 11; }

// The sheet is 320 pixels wide and stored row by row. Nothing checks the range, so callers keep x
// below 320 and y below 111.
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
  // The VGA palette takes 6 bits per component, so 63 is the largest value that fits.
  for (uint32_t i = 0; i < assets::PaletteBytes; ++i) ASSERT_LE(p[i], 63) << "component " << i;
}

// Changing a panel entry recolours every pixel that uses it, so neither image may contain one.
TEST(Assets, PictureAndLogoLeaveThePanelEntriesAlone) {
  for (uint8_t c : assets::BackgroundPicture) ASSERT_FALSE(SmallFontEntry(c));
  for (uint8_t c : assets::LogoSprite) ASSERT_FALSE(SmallFontEntry(c));
}

TEST(Assets, LogoAtItsRightmostPlaceDrawsNothingIntoTheNextRow) {
  // At x = 55 the 269-pixel logo covers columns 55 to 323. Its columns 265 to 268 would therefore
  // land at 320 to 323, which in the linear frame are columns 0 to 3 of the next row, so they have
  // to be 0.
  for (int y = 0; y < 60; ++y)
    for (int x = 265; x < 269; ++x) ASSERT_EQ(assets::LogoSprite[269 * y + x], 0) << "x " << x << ", y " << y;
  std::vector<uint8_t> frame(64000, 0);
  gfx::BlitSprite(assets::LogoSprite, frame.data(), 55, 100, 269, 60, 0);
  // Row 160 is included because the logo's last row, 159, would spill into it.
  for (int y = 100; y <= 160; ++y)
    for (int x = 0; x < 55; ++x) ASSERT_EQ(frame[320 * y + x], 0) << "x " << x << ", y " << y;
}

// Every pixel of the sheet that lies in a small glyph, by the table.
std::vector<bool> SmallGlyphPixels() {
  std::vector<bool> inside(assets::FontSheetBytes, false);
  for (const gfx::GlyphEntry& e : gfx::SmallGlyphTable) {
    if (e.Offset == gfx::AbsentGlyph) continue;
    // A small glyph's box begins one row above the row its offset points to: offset 20308 is
    // column 148, row 63, so the box covers rows 62 to 75. The offset must be at least 320, or the
    // first row would be -1.
    int x0 = e.Offset % 320, y0 = e.Offset / 320 - 1;
    for (int y = y0; y < y0 + 14; ++y)
      for (int x = x0; x < x0 + e.Width; ++x) inside[320 * y + x] = true;
  }
  return inside;
}

// Checks both directions: inside a small glyph a pixel is 0 or a panel entry, and outside it may
// be anything except a panel entry.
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
  // Both tables start at the space, code 32, and are read here up to 'Z', code 90.
  for (int code = 32; code <= 90; ++code) {
    const gfx::GlyphEntry& large = gfx::LargeGlyphTable[code - 32];
    if (large.Offset != gfx::AbsentGlyph) {
      // A large cell is 16 by 30 and starts on the very row of its offset, unlike the small
      // glyphs, which start one row higher.
      int x0 = large.Offset % 320, y0 = large.Offset / 320, pixels = 0;
      for (int y = y0; y < y0 + 30; ++y)
        for (int x = x0; x < x0 + 16; ++x) {
          pixels += SheetAt(x, y) != 0;
          // Columns 14 and 15 of each large cell have to stay blank.
          if (x - x0 >= 14) {
            EXPECT_EQ(SheetAt(x, y), 0) << "large '" << char(code) << "' column " << x - x0;
          }
        }
      // Compares two truths: the space must have no pixels and any other glyph at least one, so a
      // blank letter and a marked space both fail.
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

// The asset compiler that builds the arrays above: a broken image must stop the build with a
// message that names the file, the place and the rule.
namespace compiler {

// Starts as a full copy of the built-in images, which pass the compiler, so a test can break one
// property and know that the resulting message comes from it.
struct Images {
  std::vector<uint8_t> Picture{assets::BackgroundPicture, assets::BackgroundPicture + 64000};
  std::vector<uint8_t> Logo{assets::LogoSprite, assets::LogoSprite + 16140};
  int LogoWidth = 269;
  std::vector<uint8_t> Sheet{assets::FontSheet, assets::FontSheet + assets::FontSheetBytes};
  std::vector<uint8_t> Palette{assets::DemoPalette, assets::DemoPalette + assets::PaletteBytes};
};

// ExitCode is -1 when the command could not be started or did not exit normally; Output holds both
// its normal and its error text.
struct Result {
  int ExitCode;
  std::string Output;
};

// A folder of its own for each test, since the test cases may run side by side.
std::string WorkDir() {
  // Test name and process id make the folder unique, yet repeated calls within one test give the
  // same path. The tests rely on that to find the output and to clean up.
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path dir = std::filesystem::path(testing::TempDir()) /
                              ("asset_compiler_" + std::string(test->name()) + "_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  return dir.string() + "/";
}

// Writes the three images as PNG files, all with the same palette, and runs the real asset
// compiler on them as a separate process.
Result Compile(const Images& images) {
  std::string dir = WorkDir();
  std::string error;
  EXPECT_TRUE(
      host::WriteIndexedPng(dir + "background.png", 320, 200, images.Picture.data(), images.Palette.data(), error));
  EXPECT_TRUE(
      host::WriteIndexedPng(dir + "logo.png", images.LogoWidth, 60, images.Logo.data(), images.Palette.data(), error));
  EXPECT_TRUE(
      host::WriteIndexedPng(dir + "fontsheet.png", 320, 111, images.Sheet.data(), images.Palette.data(), error));
  // The tool is located relative to the main program's binary, so both have to come from the same
  // build tree.
  std::string tool = (std::filesystem::path(MODE13_BINARY).parent_path() / "tools" / "art" / "asset_compiler").string();
  // The quotes keep paths with spaces whole, and 2>&1 is needed because popen passes on standard
  // output alone, which would lose messages sent to standard error.
  std::string command = "'" + tool + "' '" + dir + "background.png' '" + dir + "logo.png' '" + dir +
                        "fontsheet.png' '" + dir + "images.cpp' 2>&1";
  Result result{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) result.Output += buffer;
  // pclose returns a wait status, not the exit code, so it has to be decoded. If the shell cannot
  // find the tool, the code is 127, which neither test accepts.
  int status = pclose(pipe);
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(AssetCompiler, AcceptsTheBuiltInImages) {
  Result r = Compile(Images{});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_TRUE(std::filesystem::exists(WorkDir() + "images.cpp"));
  std::filesystem::remove_all(WorkDir());
}

// Each case pairs one kind of damage with the message it must cause. The positions in the messages
// are x,y, so "10,20" belongs to index 320 * 20 + 10.
TEST(AssetCompiler, RejectsEachBrokenProperty) {
  struct Case {
    const char* Expected;  // part of the message
    // The lambdas in the table capture nothing, which is what lets them convert to this plain
    // function pointer.
    void (*Break)(Images&);
  };
  const Case cases[] = {
      {"background.png:10,20: palette entry 5", [](Images& i) { i.Picture[320 * 20 + 10] = 5; }},
      {"logo.png:7,9: palette entry 11", [](Images& i) { i.Logo[269 * 9 + 7] = 11; }},
      {"logo.png:266,30: palette entry 100 lies in the four rightmost columns",
       [](Images& i) { i.Logo[269 * 30 + 266] = 100; }},
      {"fontsheet.png:5,12: palette entry 3 is a small-font entry (1 to 11) outside the small glyphs",
       [](Images& i) { i.Sheet[320 * 12 + 5] = 3; }},
      {"fontsheet.png:150,66: palette entry 140 is not one of entries 1 to 11 but lies in a small glyph",
       [](Images& i) { i.Sheet[320 * 66 + 150] = 140; }},
      {"the small glyph of 'A'",
       [](Images& i) {
         // Blanks the whole 8 by 14 box of the glyph, as a single pixel left over would still
         // count as present.
         for (int y = 62; y < 76; ++y)
           for (int x = 148; x < 156; ++x) i.Sheet[320 * y + x] = 0;
       }},
      {"the large glyph of 'Q'",
       [](Images& i) {
         for (int y = 0; y < 30; ++y)
           for (int x = 256; x < 272; ++x) i.Sheet[320 * y + x] = 0;
       }},
      {"fontsheet.png:131,80: palette entry 140 lies in the large font's space area",
       [](Images& i) { i.Sheet[320 * 80 + 131] = 140; }},
      {"fontsheet.png:120,70: palette entry 4 lies in the small font's space area",
       [](Images& i) { i.Sheet[320 * 70 + 120] = 4; }},
      {"fontsheet.png:15,3: palette entry 140 lies in columns 14 and 15 of a large cell",
       [](Images& i) { i.Sheet[320 * 3 + 15] = 140; }},
      {"palette entry 5 is (40, 46, 50) in 6-bit units, must be the panel colour (40, 46, 52)",
       [](Images& i) { i.Palette[3 * 5 + 2] = 50; }},
      {"palette entry 0 is (0, 0, 1), must be black", [](Images& i) { i.Palette[2] = 1; }},
      {"logo.png: is 268 x 60 pixels, must be 269 x 60",
       [](Images& i) {
         // Width and data shrink together, so the file itself is a well-formed PNG and only its
         // size breaks the rule.
         i.LogoWidth = 268;
         i.Logo.resize(268 * 60);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Expected);
    // A fresh copy for each case, so damage from one does not carry into the next. The files share
    // one folder and are overwritten on each run.
    Images images;
    c.Break(images);
    Result r = Compile(images);
    // Exactly 1 is expected: a crash gives -1 or another code and must not pass for a proper
    // rejection.
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Output.find(c.Expected), std::string::npos) << r.Output;
  }
  std::filesystem::remove_all(WorkDir());
}

}  // namespace compiler
}  // namespace
