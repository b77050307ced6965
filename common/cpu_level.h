// SPDX-License-Identifier: MIT
#pragma once
// Which vector instructions the blits and the channel mixer may use: the most the processor
// runs, or less when the environment variable MODE13_CPU names a lower level (avx512, avx2,
// sse2 or scalar), so that every version can be run and measured on one machine. A level
// above what the processor runs is taken down to what it runs.

#include <optional>
#include <string_view>

namespace cpu {

// Ordered: each level includes the ones below it.
enum class Level { Scalar, Sse2, Avx2, Avx512 };

const char* Name(Level level);
std::optional<Level> Parse(std::string_view name);

// The highest level this processor (and its system) runs: AVX-512 means F, BW and VL.
Level Detected();

// The level a MODE13_CPU value (nullptr when unset) gives on a processor of level `detected`:
// the named level capped at `detected`, or `detected` when unset or not a level name.
Level Choose(const char* setting, Level detected);

// Choose(getenv("MODE13_CPU"), Detected()), fixed at the first call; an unknown name is
// reported once on standard error, with the names it may be.
Level Chosen();

}  // namespace cpu
