// SPDX-License-Identifier: MIT
#pragma once
// 128-bit unsigned arithmetic for exact time conversions (ticks x 10^9 overflows 64 bits
// within hours). A GCC/Clang extension on every 64-bit target we build for.

namespace pc {
__extension__ typedef unsigned __int128 Uint128;
}
