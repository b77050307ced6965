// SPDX-License-Identifier: MIT
// The blitting primitives against their documented strides, order and transparency. Each case
// runs one operation on patterned buffers and compares the whole destination with a plain
// byte-by-byte model of "source row r starts at ..., destination row r starts at ...".

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "assets/images/images.h"
#include "gfx/blit.h"

namespace {

// Runs each blit on 64000-byte buffers, 320 bytes per row and 200 rows, and checks the result
// against slow reference code. For the table-driven cases, a patterned source feeds both the
// operation and a list of plain copies run by Model, and the two destinations must match in every
// byte. That full comparison catches stray writes as well as missing ones. Clearing a column and
// loading the picture are simple enough to be checked directly, without the model.
constexpr size_t BufferBytes = 64000;

// Source bytes that tell their position apart, with a 0 every seventh byte and a 255 now and then.
std::vector<uint8_t> PatternedSource() {
  // The test for 0 comes first, so it wins where both patterns meet: byte 38 is 0, not 255. Other
  // bytes lie between 1 and 250, so 0 and 255 come only from their own patterns; byte 4 is 5.
  std::vector<uint8_t> s(BufferBytes);
  for (size_t i = 0; i < s.size(); ++i) s[i] = i % 7 == 3 ? 0 : i % 11 == 5 ? 255 : static_cast<uint8_t>(1 + i % 250);
  return s;
}

// What a rectangle operation does, as the table of the blits describes it.
struct Copy {
  // All six are in bytes. A start is 320 * y + x, so x 40, y 10 gives 3240. A stride is the
  // distance between the starts of two rows and may differ from Width.
  size_t SourceStart, SourceStride, DestinationStart, DestinationStride, Width, Height;
  bool Transparent;
};

// Runs the model in ascending addresses on `destination`, reading from `source`.
void Model(const Copy& c, const uint8_t* source, uint8_t* destination) {
  // Ascending order matters when both pointers name one buffer and the destination lies to the
  // right. Shifting by 3, byte 3 takes byte 0, then byte 6 takes the new byte 3, so the first
  // three bytes repeat along the row.
  for (size_t r = 0; r < c.Height; ++r)
    for (size_t i = 0; i < c.Width; ++i) {
      uint8_t v = source[c.SourceStart + r * c.SourceStride + i];
      // A transparent copy leaves the destination byte as it was where the source is 0; an opaque
      // one writes the 0.
      if (!c.Transparent || v != 0) destination[c.DestinationStart + r * c.DestinationStride + i] = v;
    }
}

// Run performs the blit under test and Expected restates its effect as copies. An empty list means
// the destination must stay entirely unchanged.
struct BlitCase {
  const char* Name;
  bool InPlace;  // source and destination are one buffer
  std::function<void(const uint8_t*, uint8_t*)> Run;
  std::vector<Copy> Expected;  // nothing outside these copies may change
};

TEST(Blits, StridesOrderAndTransparency) {
  // A row may cross the right edge: from x 315 with width 10, five bytes land at x 315 to 319 and
  // five at x 0 to 4 one row lower. The model gets this from plain addresses, with no clipping.
  const BlitCase cases[] = {
      {"BlitSprite advances the source by its width (269)",
       false,
       [](const uint8_t* s, uint8_t* d) { gfx::BlitSprite(s, d, 40, 10, 269, 4, 0); },
       {{0, 269, 320 * 10 + 40, 320, 269, 4, true}}},
      {"BlitSprite starts at the source offset and skips colour 0",
       false,
       [](const uint8_t* s, uint8_t* d) { gfx::BlitSprite(s, d, 3, 2, 17, 5, 1000); },
       {{1000, 17, 320 * 2 + 3, 320, 17, 5, true}}},
      {"BlitSprite past x = 319 goes on at the left edge of the next row",
       false,
       [](const uint8_t* s, uint8_t* d) { gfx::BlitSprite(s, d, 315, 7, 10, 3, 50); },
       {{50, 10, 320 * 7 + 315, 320, 10, 3, true}}},
      {"BlitMasked with width 1 advances the source by 320",
       false,
       [](const uint8_t* s, uint8_t* d) { gfx::BlitMasked(s, d, 200, 140, 1, 35, 200); },
       {{200, 320, 320 * 140 + 200, 320, 1, 35, true}}},
      {"BlitMasked cuts a rectangle out of a 320-wide source",
       false,
       [](const uint8_t* s, uint8_t* d) { gfx::BlitMasked(s, d, 13, 20, 8, 14, 320 * 62 + 148); },
       {{320 * 62 + 148, 320, 320 * 20 + 13, 320, 8, 14, true}}},
      {"GrabCell 16 x 30 at (0, 0) fills exactly the first 480 bytes, 0 included",
       false,
       [](const uint8_t* s, uint8_t* d) { gfx::GrabCell(s, d, 0, 0, 16, 30, 320 * 30 + 96); },
       {{320 * 30 + 96, 320, 0, 16, 16, 30, false}}},
      {"GrabCell packs rows from 320 * y + x on",
       false,
       [](const uint8_t* s, uint8_t* d) { gfx::GrabCell(s, d, 5, 2, 6, 4, 77); },
       {{77, 320, 320 * 2 + 5, 6, 6, 4, false}}},
      {"PutColumns with width 2 and skip 14 reads offset, +1, +16, +17, ...",
       false,
       [](const uint8_t* s, uint8_t* d) { gfx::PutColumns(s, d, 318, 0, 2, 30, 3, 14); },
       {{3, 16, 318, 320, 2, 30, false}}},
      {"ShiftRowsLeft by 0 copies the rows unchanged",
       false,
       [](const uint8_t* s, uint8_t* d) { gfx::ShiftRowsLeft(s, d, 320, 35, 0); },
       {{0, 320, 0, 320, 320, 35, false}}},
      {"ShiftRowsLeft by w writes nothing",
       false,
       [](const uint8_t* s, uint8_t* d) { gfx::ShiftRowsLeft(s, d, 320, 35, 320); },
       {}},
      {"ShiftRowsLeft in place moves every row left, the last bytes keep their values",
       true,
       [](const uint8_t* s, uint8_t* d) { gfx::ShiftRowsLeft(s, d, 320, 35, 2); },
       {{2, 320, 0, 320, 318, 35, false}}},
      {"ShiftRow +3 writes bytes 0 to 316 of the row from 3 to 319",
       false,
       [](const uint8_t* s, uint8_t* d) { gfx::ShiftRow(s, d, 320, 3, 0); },
       {{3, 320, 0, 320, 317, 1, false}}},
      {"ShiftRow -3 writes bytes 3 to 319 of the row from 0 to 316",
       false,
       [](const uint8_t* s, uint8_t* d) { gfx::ShiftRow(s, d, 320, -3, 0); },
       {{0, 320, 3, 320, 317, 1, false}}},
      {"ShiftRow uses only the row start r * w",
       false,
       [](const uint8_t* s, uint8_t* d) { gfx::ShiftRow(s, d, 320, -8, 123); },
       {{320 * 123, 320, 320 * 123 + 8, 320, 312, 1, false}}},
      {"ShiftRow to the right in place copies in ascending order",
       true,
       [](const uint8_t* s, uint8_t* d) { gfx::ShiftRow(s, d, 320, -3, 5); },
       {{320 * 5, 320, 320 * 5 + 3, 320, 317, 1, false}}},
  };
  const std::vector<uint8_t> source = PatternedSource();
  for (const BlitCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The fill shows up bytes that were wrongly written, and bytes wrongly set to 0 where a
    // transparent copy should have skipped them.
    std::vector<uint8_t> actual(BufferBytes, 0xA5), expected(BufferBytes, 0xA5);
    if (c.InPlace) {
      // Both buffers start from fresh copies of the pattern, so the shared source stays intact for
      // the later cases. The model must also read from its own output here, or an overlapping copy
      // would give different bytes.
      actual = source;
      expected = source;
      c.Run(actual.data(), actual.data());
      for (const Copy& copy : c.Expected) Model(copy, expected.data(), expected.data());
    } else {
      c.Run(source.data(), actual.data());
      for (const Copy& copy : c.Expected) Model(copy, source.data(), expected.data());
    }
    // Reports one difference per case, as a single wrong stride could spoil thousands of bytes.
    // The failure is not fatal, so the remaining cases still run.
    for (size_t i = 0; i < BufferBytes; ++i)
      if (actual[i] != expected[i]) {
        // The int conversion prints the byte as a number; a uint8_t would be streamed as a
        // character.
        ADD_FAILURE() << "first difference at byte " << i << " (x " << i % 320 << ", y " << i / 320
                      << "): " << int{actual[i]} << " instead of " << int{expected[i]};
        break;
      }
  }
}

// The column is counted from the right edge: k = 1 clears x 319, 17 clears x 303 and 320 clears x
// 0.
TEST(Blits, ClearColumnClearsOneColumnOfEveryRow) {
  for (uint16_t k : {uint16_t{1}, uint16_t{17}, uint16_t{320}}) {
    std::vector<uint8_t> frame(BufferBytes, 9);
    gfx::ClearColumn(k, frame.data());
    for (size_t i = 0; i < BufferBytes; ++i)
      ASSERT_EQ(frame[i], i % 320 == 320u - k ? 0 : 9) << "k " << k << ", byte " << i;
  }
}

TEST(Blits, LoadPictureCopiesTheWholePicture) {
  std::vector<uint8_t> frame(BufferBytes, 0xEE);
  // The comparison below reads 64000 bytes from the picture, so the picture must be at least that
  // long.
  gfx::LoadPicture(assets::BackgroundPicture, frame.data());
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), assets::BackgroundPicture));
}

}  // namespace
