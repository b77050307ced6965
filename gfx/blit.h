// SPDX-License-Identifier: MIT
#pragma once
// The copy operations every effect is built from, on 320-pixel-wide byte images. None of them
// clips, converts colours or keeps state: callers keep every access inside their buffers. All
// work row by row from the top down and, inside a row, in ascending addresses.
//
// Buffers are host pointers; the program's blocks live in the simulated PC's memory and are
// passed as pc::Ptr(block).

#include <cstdint>

namespace gfx {

constexpr uint16_t ScreenWidth = 320;
constexpr uint16_t ScreenHeight = 200;

// Packed sprite (source stride = width) over a 320-wide destination; colour 0 is skipped.
void BlitSprite(const uint8_t* source, uint8_t* destination, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                uint16_t source_offset);

// Rectangle of a 320-wide source over a 320-wide destination; colour 0 is skipped.
void BlitMasked(const uint8_t* source, uint8_t* destination, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                uint16_t source_offset);

// Every column x = 0 to 319 of a 320-wide source, rows 0 to height - 1, over column x of a
// frame buffer from row y[x] down, colour 0 skipped: BlitMasked(source, destination, x, y[x], 1,
// height, x) for each x in turn. The opaque pixels must land inside the frame's 200 rows.
void BlitColumns(const uint8_t* source, uint8_t* destination, const uint16_t* y, uint16_t height);

// Rectangle of a 320-wide source into a packed destination (destination stride = width), opaque.
// The first destination row starts at 320 * y + x.
void GrabCell(const uint8_t* source, uint8_t* destination, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
              uint16_t source_offset);

// Rectangle of a packed source with rows width + source_skip apart into a 320-wide destination,
// opaque.
void PutColumns(const uint8_t* source, uint8_t* destination, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                uint16_t source_offset, uint16_t source_skip);

// Moves `rows` rows of `row_width` bytes left by `shift`: bytes shift..w-1 of each source row
// onto bytes 0..w-shift-1 of the destination row; the last `shift` bytes are not written.
// Safe in place.
void ShiftRowsLeft(const uint8_t* source, uint8_t* destination, uint16_t row_width, uint16_t rows, uint16_t shift);

// Moves row `row` (starting at row * row_width in both buffers) by `shift`: to the left for a
// positive shift, to the right for a negative one. The uncovered bytes are not written.
void ShiftRow(const uint8_t* source, uint8_t* destination, uint16_t row_width, int16_t shift, uint16_t row);

// Writes 0 into column x = 320 - count of all 200 rows (count 1 is the rightmost column).
void ClearColumn(uint16_t count, uint8_t* destination);

// Copies the whole background picture (64,000 bytes) into a frame buffer.
void LoadPicture(const uint8_t* picture, uint8_t* destination);

}  // namespace gfx
