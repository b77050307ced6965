// SPDX-License-Identifier: MIT
#include "gfx/blit.h"

#include <cstddef>
#include <cstring>

#include "assets/images/images.h"
#include "gfx/blit_paths.h"

namespace gfx {

namespace {

// A row move in ascending addresses. Where the destination starts inside the source range a
// forward copy repeats the bytes it has just written, so that case is done byte by byte; every
// other case gives the same result as a block move.
inline void CopyAscending(uint8_t* destination, const uint8_t* source, size_t n) {
  // With destination one byte above source and n = 4, the bytes A B C D E become A A A A A, since
  // each step reads what the step before wrote.
  if (destination > source && destination < source + n) {
    for (size_t i = 0; i < n; ++i) destination[i] = source[i];
  } else {
    std::memmove(destination, source, n);
  }
}

// Overlap is settled within one row only: a later row reads whatever earlier rows have already
// written there.
inline void CopyOpaqueRows(const uint8_t* source, size_t source_stride, uint8_t* destination, size_t destination_stride,
                           size_t width, size_t height) {
  for (size_t r = 0; r < height; ++r) {
    CopyAscending(destination, source, width);
    source += source_stride;
    destination += destination_stride;
  }
}

// Widened to size_t, so the offset does not wrap at 65,536; (10, 2) gives 650.
inline size_t ScreenOffset(uint16_t x, uint16_t y) { return size_t{ScreenWidth} * y + x; }

}  // namespace

void BlitSprite(const uint8_t* source, uint8_t* destination, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                uint16_t source_offset) {
  ActiveBlitPath().Rows(source + source_offset, width, destination + ScreenOffset(x, y), width, height);
}

void BlitMasked(const uint8_t* source, uint8_t* destination, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                uint16_t source_offset) {
  ActiveBlitPath().Rows(source + source_offset, ScreenWidth, destination + ScreenOffset(x, y), width, height);
}

void BlitColumns(const uint8_t* source, uint8_t* destination, const uint16_t* y, uint16_t height) {
  ActiveBlitPath().Columns(source, destination, y, height);
}

void GrabCell(const uint8_t* source, uint8_t* destination, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
              uint16_t source_offset) {
  // Only the starting point uses the 320-byte stride. For width 16 at x = 32, y = 0 the rows land
  // at 32, 48, 64 and so on.
  CopyOpaqueRows(source + source_offset, ScreenWidth, destination + ScreenOffset(x, y), width, width, height);
}

void PutColumns(const uint8_t* source, uint8_t* destination, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                uint16_t source_offset, uint16_t source_skip) {
  // Width 8 with a skip of 312 steps 320 bytes, which walks a strip of a screen-wide source.
  CopyOpaqueRows(source + source_offset, size_t{width} + source_skip, destination + ScreenOffset(x, y), ScreenWidth,
                 width, height);
}

void ShiftRowsLeft(const uint8_t* source, uint8_t* destination, uint16_t row_width, uint16_t rows, uint16_t shift) {
  // The shift must not exceed row_width, or the unsigned subtraction wraps to a huge count; when
  // they are equal nothing is copied.
  CopyOpaqueRows(source + shift, row_width, destination, row_width, size_t{row_width} - shift, rows);
}

// The size of the shift must be at most row_width, for the same reason as in ShiftRowsLeft.
void ShiftRow(const uint8_t* source, uint8_t* destination, uint16_t row_width, int16_t shift, uint16_t row) {
  size_t start = size_t{row_width} * row;
  if (shift >= 0) {
    size_t s = static_cast<size_t>(shift);
    CopyAscending(destination + start, source + start + s, row_width - s);
  } else {
    size_t s = static_cast<size_t>(-int32_t{shift});
    // In place, an overlapping move to the right repeats the row's first s bytes: ABCDEF shifted
    // by -2 becomes ABABAB.
    CopyAscending(destination + start + s, source + start, row_width - s);
  }
}

// The count runs from 1 to 320. A count of 0 would start at the first pixel of row 1 and end one
// byte past the frame.
void ClearColumn(uint16_t count, uint8_t* destination) {
  uint8_t* p = destination + (ScreenWidth - count);
  for (uint16_t r = 0; r < ScreenHeight; ++r, p += ScreenWidth) *p = 0;
}

void LoadPicture(const uint8_t* /*picture*/, uint8_t* destination) {
  // Kept quirk: LoadPicture ignores its source. The built-in picture is always copied.
  std::memcpy(destination, assets::BackgroundPicture, sizeof assets::BackgroundPicture);
}

}  // namespace gfx
