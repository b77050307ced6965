// SPDX-License-Identifier: MIT
// The integer sine tables: the two tables of the show, rounding, and the edges of the builder.

#include <gtest/gtest.h>

#include <vector>

#include "gfx/sine.h"

namespace {

// Checks sine tables of n unsigned entries, each the offset plus the rounded amplitude times the
// sine, with one full period over the n entries. The helper prefills its vector with a marker, so
// the tests can also see which entries the builder left alone. The rounding rule is tested
// separately on exact halves.
std::vector<uint16_t> Table(uint16_t n, uint16_t amplitude, uint16_t offset, uint16_t size = 128,
                            uint16_t fill = 0xBEEF) {
  std::vector<uint16_t> table(size, fill);
  // The builder gets the last index, not the count, so size must be at least 1: a size of 0 would
  // pass 65535.
  gfx::BuildSineTable(table.data(), static_cast<uint16_t>(size - 1), n, amplitude, offset);
  return table;
}

TEST(SineTable, ScrollerWaveCheckValues) {
  auto wave = Table(128, 14, 14);
  EXPECT_EQ(std::vector<uint16_t>(wave.begin(), wave.begin() + 8),
            (std::vector<uint16_t>{14, 15, 15, 16, 17, 17, 18, 19}));
  EXPECT_EQ(wave[32], 28);
  EXPECT_EQ(wave[64], 14);  // sin(pi) is a tiny non-zero number that rounds to 0
  EXPECT_EQ(wave[96], 0);
  // Entries are unsigned, so one that fell below 0 would wrap to a large number and fail this
  // upper bound too.
  for (uint16_t v : wave) EXPECT_LE(v, 28);
}

TEST(SineTable, PictureWaveCheckValues) {
  auto wave = Table(128, 4, 4);
  EXPECT_EQ(std::vector<uint16_t>(wave.begin(), wave.begin() + 8), (std::vector<uint16_t>{4, 4, 4, 5, 5, 5, 5, 5}));
  for (int i = 0; i < 128; ++i) {
    // The peak is reached once 4 * sin exceeds 3.5, at index 22 (about 3.53) but not at 21 (about
    // 3.43). There both bounds are 8, which demands an exact value; the trough lies 64 entries
    // later.
    uint16_t expected_low = i >= 22 && i <= 42 ? 8 : i >= 86 && i <= 106 ? 0 : 1;
    uint16_t expected_high = i >= 22 && i <= 42 ? 8 : i >= 86 && i <= 106 ? 0 : 7;
    EXPECT_GE(wave[i], expected_low) << i;
    EXPECT_LE(wave[i], expected_high) << i;
  }
}

TEST(SineTable, Edges) {
  EXPECT_EQ(Table(1, 9, 30, 3), (std::vector<uint16_t>{30, 0xBEEF, 0xBEEF}));  // n = 1: the offset
  EXPECT_EQ(Table(4, 4, 4, 4), (std::vector<uint16_t>{4, 8, 4, 0}));
  EXPECT_EQ(Table(5, 0, 7, 6), (std::vector<uint16_t>{7, 7, 7, 7, 7, 0xBEEF}));  // the rest untouched
}

TEST(SineTable, ExactHalvesRoundToEven) {
  struct Case {
    // An expected 0 also accepts a negative zero, since the two compare equal.
    long double value, rounded;
  } cases[] = {{0.5L, 0},   {1.5L, 2},    {2.5L, 2},    {3.5L, 4},      {-0.5L, 0}, {-1.5L, -2},
               {-2.5L, -2}, {2.4999L, 2}, {2.5001L, 3}, {-2.5001L, -3}, {7.0L, 7},  {-7.0L, -7}};
  for (const Case& c : cases) EXPECT_EQ(gfx::RoundHalfEven(c.value), c.rounded) << static_cast<double>(c.value);
}

}  // namespace
