// SPDX-License-Identifier: MIT
#pragma once
// The picture as terminal cells of half blocks: each cell shows two pixels of the picture one
// above the other, the upper as the foreground of "▀" (U+2580), the lower as its background,
// each the picture's pixel nearest the half cell's centre. Only the cells that differ from what
// the terminal shows already are written: a picture after the last one costs what changed.
// Colours are 24-bit (SGR 38;2 / 48;2) or, for a terminal of 256 colours, the nearest of the
// 6 x 6 x 6 cube (SGR 38;5 / 48;5).

#include <cstdint>
#include <string>
#include <vector>

namespace host {

class HalfBlockCells {
 public:
  // A grid of `columns` x `rows` cells whose upper left cell is at terminal column
  // `first_column`, row `first_row` (both from 1), for a picture of `width` x `height` pixels.
  // Every cell is written with the next picture.
  void Fit(int columns, int rows, int first_column, int first_row, int width, int height, bool true_colour);
  // These cells are no longer what was written there (text was put over them): written again
  // with the next picture.
  void Forget(int row, int first_column, int count);
  // Appends what takes the terminal from the last picture to this one (RGBA, width x height);
  // SGR attributes stay set as the last cell had them.
  void Draw(const uint8_t* rgba, std::string& out);

 private:
  // One cell: the upper and lower colour as 0xRRGGBB (or cube indexes), Unknown when the
  // terminal's cell is not known.
  struct Cell {
    uint32_t Upper, Lower;
    bool operator==(const Cell&) const = default;
  };
  static constexpr uint32_t Unknown = 0xFFFFFFFF;

  uint32_t Colour(const uint8_t* pixel) const;
  void AppendColour(bool background, uint32_t colour, std::string& out) const;

  int columns_ = 0, rows_ = 0, first_column_ = 1, first_row_ = 1, width_ = 0;
  bool true_colour_ = true;
  std::vector<int> source_x_;  // per column: the picture's column
  std::vector<int> source_y_;  // per half row (2 per cell row): the picture's row
  std::vector<Cell> shown_;    // what the terminal shows, row after row
};

}  // namespace host
