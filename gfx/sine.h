// SPDX-License-Identifier: MIT
#pragma once
// Integer sine tables: one full period of a sine wave, scaled and shifted into non-negative
// 16-bit values, built once before the show so that the effects only index them.

#include <cstdint>

namespace gfx {

// Rounds to the nearest integer; an exact half goes to the even neighbour (2.5 -> 2, 3.5 -> 4,
// -2.5 -> -2), whatever the floating-point environment's rounding mode.
long double RoundHalfEven(long double value);

// Fills entries 0 .. n - 1 of `table` (highest index `highest_index`) with
// offset + amplitude x sin(2 x i x pi / n), rounded half to even, in extended precision.
// Further entries keep their contents. n must lie in 1 .. highest_index + 1; an n beyond that
// is cut to the table.
void BuildSineTable(uint16_t* table, uint16_t highest_index, uint16_t n, uint16_t amplitude, uint16_t offset);

}  // namespace gfx
