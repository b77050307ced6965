#include "gfx/blit.h"

#include <cstddef>
#include <cstring>

#include "assets/images/images.h"

namespace gfx {

namespace {

// A row move in ascending addresses. Where the destination starts inside the source range a
// forward copy repeats the bytes it has just written, so that case is done byte by byte; every
// other case gives the same result as a block move.
inline void CopyAscending(uint8_t* destination, const uint8_t* source, size_t n) {
  if (destination > source && destination < source + n) {
    for (size_t i = 0; i < n; ++i) destination[i] = source[i];
  } else {
    std::memmove(destination, source, n);
  }
}

inline void CopyOpaqueRows(const uint8_t* source, size_t source_stride, uint8_t* destination,
                           size_t destination_stride, size_t width, size_t height) {
  for (size_t r = 0; r < height; ++r) {
    CopyAscending(destination, source, width);
    source += source_stride;
    destination += destination_stride;
  }
}

// One byte of a transparent copy, without a branch: the source unless it is 0.
inline uint8_t Over(uint8_t source, uint8_t destination) {
  return static_cast<uint8_t>(source | (destination & static_cast<uint8_t>(-(source == 0))));
}

// Eight bytes at once: the same select, with 0xFF in every byte whose source is not 0.
inline uint64_t Over8(uint64_t source, uint64_t destination) {
  constexpr uint64_t Low7 = 0x7F7F7F7F7F7F7F7Full, High = 0x8080808080808080ull;
  uint64_t non_zero = (((source & Low7) + Low7) | source) & High;
  return source | (destination & ~((non_zero >> 7) * 0xFF));
}

// Sixteen bytes at a time where the row is wide enough (the compiler's vector extension: one
// compare, and, or on every target with 128-bit registers), then eight, then single bytes.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));

inline void OverRow(const uint8_t* source, uint8_t* destination, size_t width) {
  size_t i = 0;
  for (; i + 16 <= width; i += 16) {
    Bytes16 s, d;
    std::memcpy(&s, source + i, 16);
    std::memcpy(&d, destination + i, 16);
    d = s | (d & reinterpret_cast<Bytes16>(s == 0));
    std::memcpy(destination + i, &d, 16);
  }
  for (; i + 8 <= width; i += 8) {
    uint64_t s, d;
    std::memcpy(&s, source + i, 8);
    std::memcpy(&d, destination + i, 8);
    d = Over8(s, d);
    std::memcpy(destination + i, &d, 8);
  }
  for (; i < width; ++i) destination[i] = Over(source[i], destination[i]);
}

inline bool RowTransparent(const uint8_t* source, size_t width) {
  uint8_t any = 0;
  for (size_t i = 0; i < width; ++i) any |= source[i];
  return any == 0;
}

// Mended: transparent blits stop at the last opaque byte.
// Transparent rows. A source byte of 0 leaves its destination pixel as it was. Every
// destination byte from the rectangle's first byte up to the last byte the blit writes lies
// inside the destination (the caller keeps written bytes inside it, and a destination is used
// from its first byte), so within that span a transparent pixel may be rewritten with its own
// value, which spares a branch per pixel; beyond the last opaque source byte nothing is read or
// written (the scroller's columns reach past the bottom of the frame with transparent rows).
inline void CopyTransparentRows(const uint8_t* source, size_t source_stride, uint8_t* destination,
                                size_t width, size_t height) {
  if (width == 1) {
    // A column, as the scroller draws 320 of them every frame: each opaque byte goes to the
    // destination and each transparent one to a scratch byte, chosen without a branch, so the
    // destination's transparent pixels are neither read nor written.
    uint8_t scratch;
#pragma GCC unroll 8
    for (size_t r = 0; r < height; ++r) {
      uint8_t c = source[r * source_stride];
      uint8_t* target = c != 0 ? destination + r * ScreenWidth : &scratch;
      *target = c;
    }
    return;
  }
  size_t rows = height;
  while (rows > 0 && RowTransparent(source + (rows - 1) * source_stride, width)) --rows;
  if (rows == 0) return;
  const uint8_t* last_row = source + (rows - 1) * source_stride;
  size_t last_width = width;
  while (last_row[last_width - 1] == 0) --last_width;
  for (size_t r = 0; r + 1 < rows; ++r) {
    OverRow(source, destination, width);
    source += source_stride;
    destination += ScreenWidth;
  }
  OverRow(source, destination, last_width);
}

inline size_t ScreenOffset(uint16_t x, uint16_t y) { return size_t{ScreenWidth} * y + x; }

}  // namespace

void BlitSprite(const uint8_t* source, uint8_t* destination, uint16_t x, uint16_t y, uint16_t width,
                uint16_t height, uint16_t source_offset) {
  CopyTransparentRows(source + source_offset, width, destination + ScreenOffset(x, y), width, height);
}

void BlitMasked(const uint8_t* source, uint8_t* destination, uint16_t x, uint16_t y, uint16_t width,
                uint16_t height, uint16_t source_offset) {
  CopyTransparentRows(source + source_offset, ScreenWidth, destination + ScreenOffset(x, y), width, height);
}

void GrabCell(const uint8_t* source, uint8_t* destination, uint16_t x, uint16_t y, uint16_t width,
              uint16_t height, uint16_t source_offset) {
  CopyOpaqueRows(source + source_offset, ScreenWidth, destination + ScreenOffset(x, y), width, width, height);
}

void PutColumns(const uint8_t* source, uint8_t* destination, uint16_t x, uint16_t y, uint16_t width,
                uint16_t height, uint16_t source_offset, uint16_t source_skip) {
  CopyOpaqueRows(source + source_offset, size_t{width} + source_skip, destination + ScreenOffset(x, y),
                 ScreenWidth, width, height);
}

void ShiftRowsLeft(const uint8_t* source, uint8_t* destination, uint16_t row_width, uint16_t rows,
                   uint16_t shift) {
  CopyOpaqueRows(source + shift, row_width, destination, row_width, size_t{row_width} - shift, rows);
}

void ShiftRow(const uint8_t* source, uint8_t* destination, uint16_t row_width, int16_t shift, uint16_t row) {
  size_t start = size_t{row_width} * row;
  if (shift >= 0) {
    size_t s = static_cast<size_t>(shift);
    CopyAscending(destination + start, source + start + s, row_width - s);
  } else {
    size_t s = static_cast<size_t>(-int32_t{shift});
    CopyAscending(destination + start + s, source + start, row_width - s);
  }
}

void ClearColumn(uint16_t count, uint8_t* destination) {
  uint8_t* p = destination + (ScreenWidth - count);
  for (uint16_t r = 0; r < ScreenHeight; ++r, p += ScreenWidth) *p = 0;
}

void LoadPicture(const uint8_t* /*picture*/, uint8_t* destination) {
  // Kept quirk: LoadPicture ignores its source. The built-in picture is always copied.
  std::memcpy(destination, assets::BackgroundPicture, sizeof assets::BackgroundPicture);
}

}  // namespace gfx
