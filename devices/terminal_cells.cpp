// SPDX-License-Identifier: MIT
#include "devices/terminal_cells.h"

#include <algorithm>
#include <charconv>

namespace host {

namespace {

// Turns an RGBA picture into escape sequences for a terminal, two pixels to a cell. Fit sets the
// grid, works out which pixel each half cell samples and marks every cell unknown; Draw compares
// each cell's two colours with those last written and appends only what differs. Until Fit has run
// the grid is empty and Draw appends nothing.
constexpr char UpperHalf[] = "\xE2\x96\x80";  // U+2580

void AppendNumber(uint32_t value, std::string& out) {
  // The largest 32-bit value has 10 digits, so the conversion cannot run out of room.
  char digits[12];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  (void)error;
  out.append(digits, end);
}

// The nearest level of the cube's six (0, 95, 135, 175, 215, 255).
uint32_t CubeLevel(uint8_t v) { return v < 48 ? 0 : v < 115 ? 1 : (uint32_t{v} - 35) / 40; }

}  // namespace

void HalfBlockCells::Fit(int columns, int rows, int first_column, int first_row, int width, int height,
                         bool true_colour) {
  columns_ = std::max(columns, 0);
  rows_ = std::max(rows, 0);
  first_column_ = first_column;
  first_row_ = first_row;
  width_ = width;
  true_colour_ = true_colour;
  source_x_.resize(size_t(columns_));
  // The centre of column c, (c + 1/2) * width / columns, in whole numbers: 320 pixels on 80
  // columns give 2 for the first and 318 for the last, never width itself.
  for (int c = 0; c < columns_; ++c) source_x_[size_t(c)] = int((2 * int64_t{c} + 1) * width / (2 * int64_t{columns_}));
  source_y_.resize(size_t(2 * rows_));
  for (int h = 0; h < 2 * rows_; ++h) source_y_[size_t(h)] = int((2 * int64_t{h} + 1) * height / (4 * int64_t{rows_}));
  // Unknown has its top byte set, which no colour has, so each cell differs at the next Draw.
  shown_.assign(size_t(columns_) * size_t(rows_), Cell{Unknown, Unknown});
}

void HalfBlockCells::Forget(int row, int first_column, int count) {
  if (row < 0 || row >= rows_) return;
  // Clamped at both ends, so a text wider than the grid forgets only the cells that exist.
  const int from = std::clamp(first_column, 0, columns_), to = std::clamp(first_column + count, 0, columns_);
  for (int c = from; c < to; ++c) shown_[size_t(row) * size_t(columns_) + size_t(c)] = Cell{Unknown, Unknown};
}

uint32_t HalfBlockCells::Colour(const uint8_t* pixel) const {
  if (true_colour_) return uint32_t{pixel[0]} << 16 | uint32_t{pixel[1]} << 8 | pixel[2];
  // The cube starts at index 16: (255, 128, 0) has levels 5, 2, 0 and gives 16 + 180 + 12 = 208.
  return 16 + 36 * CubeLevel(pixel[0]) + 6 * CubeLevel(pixel[1]) + CubeLevel(pixel[2]);
}

void HalfBlockCells::AppendColour(bool background, uint32_t colour, std::string& out) const {
  out += background ? "48;" : "38;";
  if (true_colour_) {
    out += "2;";
    AppendNumber(colour >> 16, out);
    out += ';';
    AppendNumber(colour >> 8 & 0xFF, out);
    out += ';';
    AppendNumber(colour & 0xFF, out);
  } else {
    out += "5;";
    AppendNumber(colour, out);
  }
}

void HalfBlockCells::Draw(const uint8_t* rgba, std::string& out) {
  // Unknown at the start of each picture, so the first cell written sets both colours whatever was
  // printed in between.
  uint32_t foreground = Unknown, background = Unknown;  // the attributes the terminal has now
  for (int r = 0; r < rows_; ++r) {
    const uint8_t* upper_row = rgba + size_t(source_y_[size_t(2 * r)]) * size_t(width_) * 4;
    const uint8_t* lower_row = rgba + size_t(source_y_[size_t(2 * r + 1)]) * size_t(width_) * 4;
    Cell* shown = shown_.data() + size_t(r) * size_t(columns_);
    int cursor = -1;  // the column the terminal's cursor is at in this row, if known
    for (int c = 0; c < columns_; ++c) {
      const size_t x = size_t(source_x_[size_t(c)]) * 4;
      const Cell cell{Colour(upper_row + x), Colour(lower_row + x)};
      if (cell == shown[c]) continue;
      shown[c] = cell;
      // Printing a cell moves the cursor one column on, so a run of changed neighbours needs one
      // move; a skipped cell or a new row needs another.
      if (cursor != c) {
        out += "\x1b[";
        AppendNumber(uint32_t(first_row_ + r), out);
        out += ';';
        AppendNumber(uint32_t(first_column_ + c), out);
        out += 'H';
      }
      const bool new_fg = cell.Upper != foreground, new_bg = cell.Lower != background;
      if (new_fg || new_bg) {
        out += "\x1b[";
        if (new_fg) AppendColour(false, cell.Upper, out);
        if (new_fg && new_bg) out += ';';
        if (new_bg) AppendColour(true, cell.Lower, out);
        out += 'm';
        foreground = cell.Upper;
        background = cell.Lower;
      }
      out += UpperHalf;
      cursor = c + 1;
    }
  }
}

}  // namespace host
