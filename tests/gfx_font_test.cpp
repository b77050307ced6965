// SPDX-License-Identifier: MIT
// The small-font text writer and the large-font scroll feed, on a synthetic sheet whose bytes
// tell their position apart, so that every copied pixel shows where it came from.

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "gfx/font.h"

namespace {

constexpr uint16_t SheetBytes = 320 * 111;
constexpr uint16_t StripBytes = 320 * 35;
constexpr uint16_t CellBytes = 16 * 30;

class Font : public ::testing::Test {
 protected:
  void SetUp() override {
    gfx::InitFont();
    sheet.resize(SheetBytes);
    for (size_t i = 0; i < sheet.size(); ++i) sheet[i] = static_cast<uint8_t>(1 + i % 251);
  }

  uint8_t SheetAt(int x, int y) const { return sheet[static_cast<size_t>(320 * y + x)]; }

  // Top-left pixel of a character's large cell and of its small glyph, from the tables.
  static uint16_t LargeX(char c) { return gfx::LargeGlyphTable[c - 32].Offset % 320; }
  static uint16_t LargeY(char c) { return gfx::LargeGlyphTable[c - 32].Offset / 320; }
  static uint16_t SmallX(char c) { return gfx::SmallGlyphTable[c - 32].Offset % 320; }
  static uint16_t SmallY(char c) { return gfx::SmallGlyphTable[c - 32].Offset / 320 - 1; }

  // Cell column `column` (rows 0 to 29) of character c's large glyph.
  std::vector<uint8_t> CellColumn(char c, int column) const {
    std::vector<uint8_t> v;
    for (uint16_t r = 0; r < 30; ++r) v.push_back(SheetAt(LargeX(c) + column, LargeY(c) + r));
    return v;
  }
  std::vector<uint8_t> StripColumn(int x) const {
    std::vector<uint8_t> v;
    for (int r = 0; r < 30; ++r) v.push_back(strip[320 * r + x]);
    return v;
  }

  void Step(uint16_t speed, std::string_view text) {
    PString t = PString::From(text);
    gfx::AdvanceScroller(sheet.data(), strip.data(), cell.data(), speed, position, t);
  }

  std::vector<uint8_t> sheet;
  std::vector<uint8_t> frame = std::vector<uint8_t>(64000, 0);
  std::vector<uint8_t> strip = std::vector<uint8_t>(StripBytes, 0);
  std::vector<uint8_t> cell = std::vector<uint8_t>(CellBytes, 0);
  uint16_t position = 0;
};

TEST_F(Font, DrawTextOfAnEmptyTextDrawsNothing) {
  gfx::DrawText(PString{}, sheet.data(), frame.data(), 13, 20);
  EXPECT_EQ(std::count(frame.begin(), frame.end(), 0), 64000);
  EXPECT_EQ(gfx::Font().PenX, 0);
}

TEST_F(Font, DrawTextSetsGlyphsSideBySide) {
  gfx::DrawText(PString::From("AB"), sheet.data(), frame.data(), 13, 20);
  for (uint16_t y = 0; y < 200; ++y)
    for (uint16_t x = 0; x < 320; ++x) {
      uint8_t expected = 0;
      if (y >= 20 && y < 34 && x >= 13 && x < 21) expected = SheetAt(SmallX('A') + x - 13, SmallY('A') + y - 20);
      if (y >= 20 && y < 34 && x >= 21 && x < 29) expected = SheetAt(SmallX('B') + x - 21, SmallY('B') + y - 20);
      ASSERT_EQ(frame[320 * y + x], expected) << "x " << x << ", y " << y;
    }
  EXPECT_EQ(gfx::Font().PenX, 0);
}

TEST_F(Font, ColourZeroOfTheSheetIsTransparent) {
  std::fill(sheet.begin(), sheet.end(), 0);
  std::fill(frame.begin(), frame.end(), 7);
  gfx::DrawText(PString::From("HELLO"), sheet.data(), frame.data(), 13, 40);
  EXPECT_EQ(std::count(frame.begin(), frame.end(), 7), 64000);
}

TEST_F(Font, LowerCaseDrawsTheUpperCaseGlyphs) {
  std::vector<uint8_t> upper = frame;
  gfx::DrawText(PString::From("OBSIDIA xyz"), sheet.data(), frame.data(), 13, 60);
  gfx::DrawText(PString::From("obsidia XYZ"), sheet.data(), upper.data(), 13, 60);
  EXPECT_EQ(frame, upper);

  Step(2, "q");
  std::vector<uint8_t> lower_cell = cell;
  position = 0;
  gfx::InitFont();
  Step(2, "Q");
  EXPECT_EQ(lower_cell, cell);
}

TEST_F(Font, CharactersWithoutASmallGlyphDrawNothing) {
  // '#' has no glyph but keeps its table width; byte 200 lies outside the table and takes no room.
  std::string_view text(
      "A#\xC8"
      "B",
      4);
  gfx::DrawText(PString::From(text), sheet.data(), frame.data(), 13, 20);
  std::vector<uint8_t> expected(64000, 0);
  gfx::DrawText(PString::From("A"), sheet.data(), expected.data(), 13, 20);
  gfx::DrawText(PString::From("B"), sheet.data(), expected.data(), 13 + 8 + 8, 20);
  EXPECT_EQ(frame, expected);
}

TEST_F(Font, FirstScrollerStepTakesTheFirstCharacter) {
  Step(2, "HI");
  EXPECT_EQ(position, 1);
  EXPECT_EQ(gfx::Font().ScrollColumn, 1);
  for (int r = 0; r < 30; ++r)
    for (int c = 0; c < 16; ++c) ASSERT_EQ(cell[16 * r + c], SheetAt(LargeX('H') + c, LargeY('H') + r));
  EXPECT_EQ(StripColumn(318), CellColumn('H', 1));
  EXPECT_EQ(StripColumn(319), CellColumn('H', 2));
  // Only the last two columns of rows 0 to 29 are written.
  for (int i = 0; i < StripBytes; ++i)
    if (!(i / 320 < 30 && i % 320 >= 318)) {
      ASSERT_EQ(strip[i], 0) << "byte " << i;
    }
}

TEST_F(Font, SevenStepsPerCharacterAtSpeedTwo) {
  for (int step = 1; step <= 7; ++step) {
    Step(2, "HI");
    ASSERT_EQ(position, 1) << "step " << step;
    ASSERT_EQ(gfx::Font().ScrollColumn, 1 + 2 * (step - 1));
  }
  // Cell columns 1 to 14 have reached strip columns 306 to 319, in order.
  for (int c = 1; c <= 14; ++c) EXPECT_EQ(StripColumn(305 + c), CellColumn('H', c)) << "cell column " << c;
  Step(2, "HI");
  EXPECT_EQ(position, 0);  // the last character was taken: the next one is the first again
  EXPECT_EQ(StripColumn(318), CellColumn('I', 1));
  EXPECT_EQ(StripColumn(317), CellColumn('H', 14));
}

TEST_F(Font, ColumnsShownPerCharacterDependOnTheSpeed) {
  struct Case {
    uint16_t Speed, Steps, LastColumn;
  };
  for (Case c : {Case{1, 15, 15}, Case{2, 7, 14}, Case{3, 5, 15}, Case{4, 3, 12}}) {
    SCOPED_TRACE(c.Speed);
    gfx::InitFont();
    position = 0;
    std::fill(strip.begin(), strip.end(), 0);
    for (int s = 0; s < c.Steps; ++s) Step(c.Speed, "HIJ");
    EXPECT_EQ(position, 1);
    for (int k = 0; k < c.LastColumn; ++k) EXPECT_EQ(StripColumn(319 - k), CellColumn('H', c.LastColumn - k));
    Step(c.Speed, "HIJ");
    EXPECT_EQ(position, 2);
  }
}

TEST_F(Font, SpeedZeroChangesNothing) {
  Step(2, "HI");
  std::vector<uint8_t> strip_before = strip, cell_before = cell;
  Step(0, "HI");
  EXPECT_EQ(strip, strip_before);
  EXPECT_EQ(cell, cell_before);
  EXPECT_EQ(position, 1);
  EXPECT_EQ(gfx::Font().ScrollColumn, 1);
}

TEST_F(Font, ACharacterOutsideTheFontIsSkippedInTheSameStep) {
  Step(2, std::string_view("\x05"
                           "BC",
                           3));
  EXPECT_EQ(position, 2);
  EXPECT_EQ(StripColumn(318), CellColumn('B', 1));
}

TEST_F(Font, PositionWrapsAfterTheLastCharacter) {
  const char* text = "ABC";
  for (int step = 0; step < 3 * 7; ++step) Step(2, text);
  EXPECT_EQ(position, 0);
  Step(2, text);
  EXPECT_EQ(position, 1);
  EXPECT_EQ(StripColumn(318), CellColumn('A', 1));
}

TEST_F(Font, ASkipPastTheEndFeedsABlankCellAndWraps) {
  Step(2, std::string_view("A\x05", 2));  // A
  for (int step = 1; step < 7; ++step) Step(2, std::string_view("A\x05", 2));
  Step(2, std::string_view("A\x05", 2));  // the skip runs past the end of the text
  EXPECT_EQ(position, 0);
  EXPECT_EQ(StripColumn(318), CellColumn(' ', 1));
}

TEST_F(Font, AbsentLargeGlyphsFeedTheSpaceCell) {
  Step(2, "?");
  EXPECT_EQ(StripColumn(318), CellColumn(' ', 1));
}

// Every byte value, present in the font or not, stays inside the tables and the sheet (the
// sheet here is exactly 320 x 111 bytes, so a sanitizer build catches any stray read).
TEST_F(Font, EveryByteValueDrawsItsGlyphOrNothing) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    uint8_t c = static_cast<uint8_t>(b);
    std::fill(frame.begin(), frame.end(), 0);
    gfx::DrawText(PString::From(std::string_view(reinterpret_cast<const char*>(&c), 1)), sheet.data(), frame.data(), 13,
                  20);
    bool drawn = std::count(frame.begin(), frame.end(), 0) != 64000;
    EXPECT_EQ(drawn, gfx::HasSmallGlyph(c));

    gfx::InitFont();
    position = 0;
    const char text[] = {static_cast<char>(c), 'A'};
    Step(2, std::string_view(text, 2));
    char fed =
        c >= 32 && gfx::UpperCase(c) <= 90 ? (gfx::HasLargeGlyph(c) ? static_cast<char>(gfx::UpperCase(c)) : ' ') : 'A';
    EXPECT_EQ(StripColumn(319), CellColumn(fed, 2));
  }
}

}  // namespace
