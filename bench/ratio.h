// SPDX-License-Identifier: MIT
#pragma once
// Benchmarks here report a ratio against a reference measured in the same run, so that the
// figure means the same on a fast or a slow, busy or idle machine.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "common/cpu_level.h"

namespace bench {

// Mean wall time of one call of f over `rounds` calls, in nanoseconds.
template <typename F>
double NsPerCall(F&& f, int rounds) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    f();
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / rounds;
}

// The least of `runs` such means: a run that another process or a clock change disturbed only
// ever makes a mean longer, so the least is the steadiest figure for a ratio of two short calls.
template <typename F>
double LeastNsPerCall(F&& f, int rounds, int runs = 5) {
  double least = NsPerCall(f, rounds);
  for (int r = 1; r < runs; ++r) least = std::min(least, NsPerCall(f, rounds));
  return least;
}

// The frame reference: one memcpy of 64,000 bytes.
inline double MemcpyFrameNs(int rounds = 2000) {
  static std::vector<uint8_t> src(64000, 0x5A), dst(64000);
  return LeastNsPerCall(
      [] {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
      },
      rounds);
}

// The vector levels this processor runs up to cpu::Chosen() (MODE13_CPU), the highest first: the benchmarks that have one
// version per level run once for each.
inline std::vector<cpu::Level> LevelsHere() {
  std::vector<cpu::Level> levels;
  for (int l = static_cast<int>(cpu::Chosen()); l >= 0; --l) levels.push_back(static_cast<cpu::Level>(l));
  return levels;
}

}  // namespace bench
