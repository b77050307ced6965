// SPDX-License-Identifier: MIT
// The terminal picture of half blocks: read back through a small model of a terminal (cursor
// placement, SGR colours, the half block), every cell shows the pixels nearest its two halves'
// centres, at its place on the screen; a later picture writes only the cells that changed, and
// cells text was put over are written again.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "devices/terminal_cells.h"

namespace {

constexpr int Width = 320, Height = 200;

// What a terminal makes of the output: cells by (row, column) from 1, each its foreground and
// background as 0xRRGGBB (24-bit) or a palette index.
struct Screen {
  struct Cell {
    uint32_t Fg, Bg;
  };
  std::map<std::pair<int, int>, Cell> Cells;
  int Written = 0;  // half blocks in the last output
  void Take(const std::string& out) {
    Written = 0;
    for (size_t i = 0; i < out.size();) {
      if (out[i] == '\x1b') {
        ASSERT_EQ(out[i + 1], '[');
        size_t end = out.find_first_of("Hm", i + 2);
        ASSERT_NE(end, std::string::npos);
        std::vector<uint32_t> n;
        for (size_t at = i + 2; at < end;) {
          size_t stop = out.find(';', at);
          if (stop == std::string::npos || stop > end) stop = end;
          n.push_back(uint32_t(std::stoul(out.substr(at, stop - at))));
          at = stop + 1;
        }
        if (out[end] == 'H') {
          ASSERT_EQ(n.size(), 2u);
          row = int(n[0]), column = int(n[1]);
        } else {
          for (size_t k = 0; k < n.size();) {
            ASSERT_TRUE(n[k] == 38 || n[k] == 48) << n[k];
            uint32_t& target = n[k] == 38 ? fg : bg;
            ASSERT_TRUE(n[k + 1] == 2 || n[k + 1] == 5) << n[k + 1];
            if (n[k + 1] == 2) {
              target = n[k + 2] << 16 | n[k + 3] << 8 | n[k + 4];
              k += 5;
            } else {
              target = n[k + 2];
              k += 3;
            }
          }
        }
        i = end + 1;
      } else {
        ASSERT_EQ(out.compare(i, 3, "\xE2\x96\x80"), 0) << "at byte " << i;
        Cells[{row, column++}] = {fg, bg};
        ++Written;
        i += 3;
      }
    }
  }
  int row = 0, column = 0;
  uint32_t fg = 0, bg = 0;
};

std::vector<uint8_t> Picture(uint32_t seed) {
  std::vector<uint8_t> rgba(size_t{Width} * Height * 4);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      uint8_t* p = &rgba[(size_t(y) * Width + x) * 4];
      p[0] = uint8_t(x + seed), p[1] = uint8_t(y * 3), p[2] = uint8_t((x * y) >> 4), p[3] = 0xFF;
    }
  return rgba;
}

uint32_t Rgb(const std::vector<uint8_t>& rgba, int x, int y) {
  const uint8_t* p = &rgba[(size_t(y) * Width + x) * 4];
  return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

// Each cell against the pixels nearest its halves' centres.
void ExpectShows(const Screen& screen, const std::vector<uint8_t>& rgba, int columns, int rows, int column0, int row0) {
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      const int x = int(std::floor((c + 0.5) * Width / columns));
      const int upper = int(std::floor((2 * r + 0.5) * Height / (2 * rows)));
      const int lower = int(std::floor((2 * r + 1.5) * Height / (2 * rows)));
      auto found = screen.Cells.find({row0 + r, column0 + c});
      ASSERT_NE(found, screen.Cells.end()) << r << "," << c;
      ASSERT_EQ(found->second.Fg, Rgb(rgba, x, upper)) << r << "," << c;
      ASSERT_EQ(found->second.Bg, Rgb(rgba, x, lower)) << r << "," << c;
    }
  EXPECT_EQ(screen.Cells.size(), size_t(columns) * rows) << "nothing outside the grid";
}

TEST(HalfBlockCells, EveryCellShowsItsPixelsAndALaterPictureWritesOnlyWhatChanged) {
  struct Case {
    int Columns, Rows, Column0, Row0;
  };
  for (const Case& g : {Case{200, 60, 1, 1}, Case{80, 30, 41, 3}, Case{17, 9, 5, 2}}) {
    SCOPED_TRACE(testing::Message() << g.Columns << " x " << g.Rows);
    host::HalfBlockCells cells;
    cells.Fit(g.Columns, g.Rows, g.Column0, g.Row0, Width, Height, true);
    Screen screen;
    std::vector<uint8_t> first = Picture(0);
    std::string out;
    cells.Draw(first.data(), out);
    screen.Take(out);
    ExpectShows(screen, first, g.Columns, g.Rows, g.Column0, g.Row0);
    EXPECT_EQ(screen.Written, g.Columns * g.Rows);

    // The same picture again: nothing to write.
    out.clear();
    cells.Draw(first.data(), out);
    EXPECT_EQ(out, "");

    // A block of the picture changes: its cells and no others.
    std::vector<uint8_t> second = first;
    for (int y = 40; y < 90; ++y)
      for (int x = 100; x < 180; ++x) second[(size_t(y) * Width + x) * 4 + 2] ^= 0x55;
    Screen before = screen;
    out.clear();
    cells.Draw(second.data(), out);
    screen.Take(out);
    ExpectShows(screen, second, g.Columns, g.Rows, g.Column0, g.Row0);
    int changed = 0;
    for (const auto& [at, cell] : screen.Cells) {
      const Screen::Cell& was = before.Cells.at(at);
      changed += was.Fg != cell.Fg || was.Bg != cell.Bg;
    }
    EXPECT_EQ(screen.Written, changed);
    EXPECT_GT(changed, 0);

    // Text over three cells of the last row: those are written again, though the picture is the same.
    cells.Forget(g.Rows - 1, 1, 3);
    out.clear();
    cells.Draw(second.data(), out);
    Screen again;
    again.Take(out);
    EXPECT_EQ(again.Written, 3);
    for (int c = 1; c < 4; ++c) EXPECT_EQ(again.Cells.count({g.Row0 + g.Rows - 1, g.Column0 + c}), 1u) << c;
  }
}

TEST(HalfBlockCells, InTwoHundredAndFiftySixColoursCellsTakeTheNearestOfTheCube) {
  host::HalfBlockCells cells;
  cells.Fit(4, 1, 1, 1, Width, Height, false);
  std::vector<uint8_t> rgba(size_t{Width} * Height * 4, 0);
  // Column quarters: grey levels around the cube's steps 0, 95, 135, ..., upper and lower alike.
  const uint8_t levels[4] = {47, 48, 115, 255};
  const uint32_t index[4] = {16, 16 + 43, 16 + 86, 231};  // grey of level 0, 1, 2, 5
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x)
      for (int k = 0; k < 3; ++k) rgba[(size_t(y) * Width + x) * 4 + k] = levels[x / 80];
  std::string out;
  cells.Draw(rgba.data(), out);
  Screen screen;
  screen.Take(out);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(screen.Cells.at({1, 1 + c}).Fg, index[c]) << c;
    EXPECT_EQ(screen.Cells.at({1, 1 + c}).Bg, index[c]) << c;
  }
}

}  // namespace
