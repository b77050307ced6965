// SPDX-License-Identifier: MIT
#include "frontend/text_screen.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "frontend/vga_font.h"

namespace host {

namespace {

// Draws text-mode character cells into a buffer of colour numbers and follows the cursor that goes
// on top. CursorTracker stores the position and shape it is told of; RenderTextScreen paints the
// cells first, then asks CursorLines which scan lines to overpaint. TextColours separately
// supplies the DAC values behind those colour numbers.
constexpr uint8_t LineGraphicsFirst = 0xC0;
constexpr uint8_t LineGraphicsLast = 0xDF;
constexpr uint8_t ShapeLineMask = 0x1F;
constexpr int CgaCellLines = 8;

// For each glyph row byte, eight bytes of FFh where its pixels are set (bit 7 first).
struct RowMasks {
  uint64_t Mask[256];
  constexpr RowMasks() : Mask() {
    // Byte x of a mask stands for pixel x from the left, so row 81h gives FF000000000000FFh.
    for (int bits = 0; bits < 256; ++bits)
      for (int x = 0; x < 8; ++x)
        if (bits & (0x80 >> x)) Mask[bits] |= uint64_t{0xFF} << (8 * x);
  }
};
constexpr RowMasks Masks;
constexpr uint64_t Spread = 0x0101010101010101ull;
static_assert(std::endian::native == std::endian::little, "the masks put the leftmost pixel in byte 0");

}  // namespace

bool CursorLines(const TextCursor& cursor, int& first, int& last) {
  if (cursor.StartLine & CursorHiddenBit) return false;
  int start = cursor.StartLine & ShapeLineMask;
  int end = cursor.EndLine & ShapeLineMask;
  if (start > end) return false;
  if (end < CgaCellLines) {
    first = start == 0 ? 0 : start * 2 + 1;
    last = end * 2;
  } else {
    first = start;
    last = end;
  }
  if (first >= CellHeight) return false;
  last = std::min(last, CellHeight - 1);
  return true;
}

void CursorTracker::ModeSet(uint8_t mode) {
  // Setting mode 13h leaves the stored cursor as it was.
  if (mode == 0x13) return;
  cursor_ = TextCursor{};  // a text mode set puts the cursor home with the default shape
}

void CursorTracker::CursorMoved(uint8_t column, uint8_t row) {
  cursor_.Column = column;
  cursor_.Row = row;
}

void CursorTracker::CursorShape(uint8_t start_line, uint8_t end_line) {
  cursor_.StartLine = start_line;
  cursor_.EndLine = end_line;
}

void RenderTextScreen(const uint8_t* cells, const TextCursor& cursor, uint8_t* pixels) {
  for (int row = 0; row < TextRows; ++row) {
    for (int column = 0; column < TextColumns; ++column) {
      uint8_t ch = cells[(row * TextColumns + column) * 2];
      uint8_t attribute = cells[(row * TextColumns + column) * 2 + 1];
      auto fg = static_cast<uint8_t>(attribute & 0x0F);
      auto bg = static_cast<uint8_t>((attribute >> 4) & 0x07);
      bool line_graphics = ch >= LineGraphicsFirst && ch <= LineGraphicsLast;
      uint8_t* cell = pixels + (row * CellHeight) * TextWidth + column * CellWidth;
      // Both colours are below 16, so the multiplication copies them into all eight bytes without
      // a carry.
      const uint64_t fg_bytes = Spread * fg, bg_bytes = Spread * bg;
      for (int y = 0; y < CellHeight; ++y) {
        uint8_t bits = VgaFont[ch][y];
        uint8_t* out = cell + y * TextWidth;
        uint64_t mask = Masks.Mask[bits];  // little-endian: byte 0 is the leftmost pixel
        // With attribute 1Eh and row 80h, the first pixel becomes 14 and the other seven 1.
        uint64_t pixels_row = (fg_bytes & mask) | (bg_bytes & ~mask);
        std::memcpy(out, &pixels_row, GlyphWidth);
        out[GlyphWidth] = line_graphics && (bits & 0x01) ? fg : bg;
      }
    }
  }
  int first = 0, last = 0;
  // A position outside the 80 x 25 cells draws no cursor, which also keeps the accesses below
  // within both buffers.
  if (cursor.Column < TextColumns && cursor.Row < TextRows && CursorLines(cursor, first, last)) {
    // The cursor shows in the foreground colour of the cell it stands on, over the glyph columns.
    uint8_t fg = cells[(cursor.Row * TextColumns + cursor.Column) * 2 + 1] & 0x0F;
    uint8_t* cell = pixels + (cursor.Row * CellHeight) * TextWidth + cursor.Column * CellWidth;
    for (int y = first; y <= last; ++y) std::memset(cell + y * TextWidth, fg, GlyphWidth);
  }
}

void TextColours(const uint8_t* dac, uint8_t (&colours)[16 * 3]) {
  // Colour 6 copies entry 14h, bytes 60 to 62 of `dac`, to bytes 18 to 20; `dac` must hold at
  // least 64 entries.
  for (int c = 0; c < 16; ++c) std::memcpy(&colours[c * 3], &dac[AttributePalette[c] * 3], 3);
}

}  // namespace host
