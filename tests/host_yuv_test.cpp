// SPDX-License-Identifier: MIT
// The lossy recording's own colour conversion: palette indices to BT.709 limited-range 4:2:0.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "capture/record_encoder.h"

namespace {

// Entries 0 black, 1 white, 2 red, 3 green, 4 blue (blue, green, red, 255 each).
std::vector<uint8_t> Palette() {
  std::vector<uint8_t> p(host::FramePaletteBytes, 0);
  const uint8_t colours[5][3] = {{0, 0, 0}, {255, 255, 255}, {0, 0, 255}, {0, 255, 0}, {255, 0, 0}};
  for (int i = 0; i < 5; ++i) {
    p[4 * i] = colours[i][0];
    p[4 * i + 1] = colours[i][1];
    p[4 * i + 2] = colours[i][2];
    p[4 * i + 3] = 255;
  }
  return p;
}

// Luma per pixel, each chroma sample the mean of its 2 x 2 block; rows the scaling repeats (the
// same row pointer) give the same samples as rows that are only equal.
TEST(Yuv420Converter, GivesBt709LimitedRangeWithTheMeanOfEachBlock) {
  const std::vector<uint8_t> palette = Palette();
  const uint8_t top[4] = {1, 0, 2, 2}, bottom[4] = {0, 1, 3, 4}, copy[4] = {0, 1, 3, 4};
  host::Yuv420Converter converter;
  for (const uint8_t* last : {bottom, copy}) {
    const uint8_t* rows[4] = {top, bottom, bottom, last};
    host::DeliveryFrame frame{4, 4, rows, palette.data()};
    const std::vector<uint8_t>& planes = converter.Convert(frame);
    ASSERT_EQ(planes.size(), 16u + 4u + 4u);
    // Y of white 235, black 16, red 63, green 173, blue 32.
    const uint8_t luma[16] = {235, 16, 63, 63, 16, 235, 173, 32, 16, 235, 173, 32, 16, 235, 173, 32};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(planes[i], luma[i]) << "luma " << i;
    // Cb: grey 128, red 102, green 42, blue 240; Cr: grey 128, red 240, green 26, blue 118.
    EXPECT_EQ(planes[16], 128);                           // white, black, black, white
    EXPECT_EQ(planes[17], (102 * 2 + 42 + 240 + 2) / 4);  // red, red, green, blue
    EXPECT_EQ(planes[18], 128);
    EXPECT_EQ(planes[19], (42 + 240 + 42 + 240 + 2) / 4);  // green, blue twice
    EXPECT_EQ(planes[20], 128);
    EXPECT_EQ(planes[21], (240 * 2 + 26 + 118 + 2) / 4);
    EXPECT_EQ(planes[22], 128);
    EXPECT_EQ(planes[23], (26 + 118 + 26 + 118 + 2) / 4);
  }
  // A new palette is taken at once: all black now.
  std::vector<uint8_t> black(host::FramePaletteBytes, 0);
  const uint8_t* rows[2] = {top, bottom};
  const std::vector<uint8_t>& planes = converter.Convert({4, 2, rows, black.data()});
  for (int i = 0; i < 8; ++i) EXPECT_EQ(planes[i], 16) << i;
  for (int i = 8; i < 12; ++i) EXPECT_EQ(planes[i], 128) << i;
}

}  // namespace
