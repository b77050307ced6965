// SPDX-License-Identifier: MIT
// The text screen as the VGA draws it: glyph cells of 9 x 16, the ninth-column rule, the text
// colours through the DAC, the cursor and its shapes, and the glyph table's coverage.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "frontend/text_screen.h"
#include "frontend/vga_font.h"

namespace {

using host::CellHeight;
using host::CellWidth;
using host::TextWidth;

struct Screen {
  uint8_t cells[80 * 25 * 2];
  std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t{host::TextWidth} * host::TextHeight, 0xEE);

  Screen() {
    for (int i = 0; i < 80 * 25; ++i) {
      cells[i * 2] = ' ';
      cells[i * 2 + 1] = 0x07;
    }
  }
  void Put(int column, int row, uint8_t ch, uint8_t attribute) {
    cells[(row * 80 + column) * 2] = ch;
    cells[(row * 80 + column) * 2 + 1] = attribute;
  }
  uint8_t At(int column, int row, int x, int y) const {
    return pixels[size_t(row * CellHeight + y) * TextWidth + size_t(column * CellWidth + x)];
  }
  void Render(const host::TextCursor& cursor) { host::RenderTextScreen(cells, cursor, pixels.data()); }
};

host::TextCursor Hidden() {
  host::TextCursor c;
  c.StartLine = 0x20;
  c.EndLine = 0x20;
  return c;
}

// Each cell shows its glyph in the foreground colour over the background colour, in the first
// eight columns; the ninth is background except for C0h-DFh, where it repeats the eighth.
TEST(TextScreen, CellsShowTheirGlyphsInTheirColours) {
  struct Case {
    uint8_t ch, attribute;
  };
  const Case cases[] = {{0xF0, 0x0F}, {'S', 0x09},  {0xFE, 0x1D}, {0xC4, 0x4E}, {0xDB, 0x02},
                        {0xB3, 0x07}, {0xDF, 0x71}, {0x01, 0x0C}, {0xFA, 0xF3}};
  Screen screen;
  for (int i = 0; i < int(std::size(cases)); ++i) screen.Put(10 + i, 3, cases[i].ch, cases[i].attribute);
  screen.Render(Hidden());
  for (int i = 0; i < int(std::size(cases)); ++i) {
    const Case& c = cases[i];
    uint8_t fg = c.attribute & 0x0F;
    uint8_t bg = (c.attribute >> 4) & 0x07;  // bit 7 is blink, not a background colour
    bool line_graphics = c.ch >= 0xC0 && c.ch <= 0xDF;
    for (int y = 0; y < CellHeight; ++y) {
      uint8_t bits = host::VgaFont[c.ch][y];
      for (int x = 0; x < 8; ++x)
        ASSERT_EQ(screen.At(10 + i, 3, x, y), (bits & (0x80 >> x)) ? fg : bg) << int(c.ch) << " " << x << "," << y;
      ASSERT_EQ(screen.At(10 + i, 3, 8, y), line_graphics && (bits & 1) ? fg : bg) << int(c.ch) << " row " << y;
    }
  }
  // A blank cell of the mode set's attribute 07h is all background.
  for (int y = 0; y < CellHeight; ++y)
    for (int x = 0; x < CellWidth; ++x) ASSERT_EQ(screen.At(0, 0, x, y), 0);
}

TEST(TextScreen, HorizontalLinesJoinAcrossTheNinthColumn) {
  Screen screen;
  screen.Put(5, 5, 0xC4, 0x07);  // ─: the ninth column carries the line on
  screen.Put(6, 5, '-', 0x07);   // a hyphen does not
  screen.Render(Hidden());
  int line_row = -1;
  for (int y = 0; y < CellHeight; ++y)
    if (host::VgaFont[0xC4][y] == 0xFF) line_row = y;
  ASSERT_GE(line_row, 0);
  EXPECT_EQ(screen.At(5, 5, 8, line_row), 7);
  for (int y = 0; y < CellHeight; ++y) EXPECT_EQ(screen.At(6, 5, 8, y), 0);
}

// The BIOS's shape after a mode set (06h-07h) is an underline at lines 13-14 of the 16-line
// cell; shapes for 16-line cells stand as given; bit 5 or a start after the end hides it.
TEST(TextScreen, CursorShapes) {
  struct Case {
    uint8_t start, end;
    bool shown;
    int first, last;
  };
  const Case cases[] = {{0x06, 0x07, true, 13, 14}, {0x00, 0x07, true, 0, 14}, {0x0D, 0x0E, true, 13, 14},
                        {0x00, 0x0F, true, 0, 15},  {0x20, 0x20, false, 0, 0}, {0x26, 0x07, false, 0, 0},
                        {0x0E, 0x0D, false, 0, 0},  {0x0C, 0x1F, true, 12, 15}};
  for (const Case& c : cases) {
    host::TextCursor cursor;
    cursor.StartLine = c.start;
    cursor.EndLine = c.end;
    int first = -1, last = -1;
    ASSERT_EQ(host::CursorLines(cursor, first, last), c.shown) << int(c.start) << "-" << int(c.end);
    if (!c.shown) continue;
    EXPECT_EQ(first, c.first) << int(c.start) << "-" << int(c.end);
    EXPECT_EQ(last, c.last) << int(c.start) << "-" << int(c.end);
  }
}

TEST(TextScreen, CursorShowsInTheCellsForegroundColour) {
  Screen screen;
  screen.Put(40, 12, ' ', 0x1E);
  host::TextCursor cursor;  // 06h-07h
  cursor.Column = 40;
  cursor.Row = 12;
  screen.Render(cursor);
  for (int y = 0; y < CellHeight; ++y) {
    for (int x = 0; x < 8; ++x) EXPECT_EQ(screen.At(40, 12, x, y), y == 13 || y == 14 ? 0x0E : 0x01) << x << "," << y;
    EXPECT_EQ(screen.At(40, 12, 8, y), 0x01);
  }
  screen.Render(Hidden());
  for (int y = 0; y < CellHeight; ++y)
    for (int x = 0; x < CellWidth; ++x) EXPECT_EQ(screen.At(40, 12, x, y), 0x01);
}

TEST(TextScreen, CursorTrackerFollowsTheBiosAndAModeSetPutsItHome) {
  host::CursorTracker tracker;
  tracker.CursorMoved(12, 7);
  tracker.CursorShape(0x20, 0x20);
  EXPECT_EQ(tracker.Cursor().Column, 12);
  EXPECT_EQ(tracker.Cursor().Row, 7);
  tracker.ModeSet(0x13);  // the graphics mode leaves the text cursor alone
  EXPECT_EQ(tracker.Cursor().StartLine, 0x20);
  tracker.ModeSet(0x03);
  EXPECT_EQ(tracker.Cursor().Column, 0);
  EXPECT_EQ(tracker.Cursor().Row, 0);
  EXPECT_EQ(tracker.Cursor().StartLine, 6);
  EXPECT_EQ(tracker.Cursor().EndLine, 7);
}

// The attribute controller maps colour 6 to DAC entry 14h and 8-15 to 38h-3Fh.
TEST(TextScreen, TextColoursComeThroughTheDac) {
  uint8_t dac[256 * 3];
  for (int i = 0; i < 256 * 3; ++i) dac[i] = uint8_t(i / 3 & 0x3F);
  uint8_t colours[16 * 3];
  host::TextColours(dac, colours);
  const uint8_t expected[16] = {0, 1, 2, 3, 4, 5, 0x14, 7, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
  for (int c = 0; c < 16; ++c) EXPECT_EQ(colours[c * 3], expected[c]) << c;
}

// The glyphs the program's texts need are there and distinct; byte 0 and the space are blank.
TEST(VgaFont, HasTheGlyphsTheTextsUse) {
  auto blank = [](uint8_t ch) {
    for (uint8_t row : host::VgaFont[ch])
      if (row) return false;
    return true;
  };
  EXPECT_TRUE(blank(0x00));
  EXPECT_TRUE(blank(' '));
  for (int ch = 0x21; ch < 0x7F; ++ch) EXPECT_FALSE(blank(uint8_t(ch))) << ch;
  for (uint8_t ch : {0x01, 0xB3, 0xC4, 0xDB, 0xF0, 0xFA, 0xFE}) EXPECT_FALSE(blank(ch)) << int(ch);
  EXPECT_NE(std::memcmp(host::VgaFont['O'], host::VgaFont['0'], host::GlyphHeight), 0);
  // The full block fills the cell's eight columns on every row.
  for (uint8_t row : host::VgaFont[0xDB]) EXPECT_EQ(row, 0xFF);
}

}  // namespace
