// SPDX-License-Identifier: MIT
#include "gfx/sine.h"

#include <cmath>
#include <numbers>

namespace gfx {

long double RoundHalfEven(long double value) {
  long double lower = std::floor(value);
  long double fraction = value - lower;
  if (fraction > 0.5L) return lower + 1;
  if (fraction < 0.5L) return lower;
  return std::fmod(lower, 2.0L) == 0 ? lower : lower + 1;
}

void BuildSineTable(uint16_t* table, uint16_t highest_index, uint16_t n, uint16_t amplitude, uint16_t offset) {
  // Mended: sine table stays inside its table.
  uint32_t count = n <= uint32_t{highest_index} + 1 ? n : uint32_t{highest_index} + 1;
  for (uint32_t i = 0; i < count; ++i) {
    // Multiply before dividing, in the 64-bit mantissa of long double.
    long double angle = (2.0L * i) * std::numbers::pi_v<long double> / n;
    long double v = amplitude * std::sin(angle);
    auto r = static_cast<int32_t>(RoundHalfEven(v));
    table[i] = static_cast<uint16_t>(offset + r);  // the caller keeps this within 0 .. 65,535
  }
}

}  // namespace gfx
