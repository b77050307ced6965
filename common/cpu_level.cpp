// SPDX-License-Identifier: MIT
#include "common/cpu_level.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace cpu {

namespace {

// Converts between level names and Level values and settles which level to use, capping a
// requested one at what the processor supports. The array is indexed by Level's numeric value, so
// its order must follow the enum.
constexpr const char* Names[] = {"scalar", "sse2", "avx2", "avx512"};

}  // namespace

const char* Name(Level level) { return Names[static_cast<int>(level)]; }

std::optional<Level> Parse(std::string_view name) {
  for (int i = 0; i < static_cast<int>(std::size(Names)); ++i)
    if (name == Names[i]) return static_cast<Level>(i);
  return std::nullopt;
}

Level Detected() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  // All three features are required; a processor with only some of them falls through to the AVX2
  // test.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
    return Level::Avx512;
  if (__builtin_cpu_supports("avx2")) return Level::Avx2;
  return Level::Sse2;
#else
  return Level::Scalar;
#endif
}

Level Choose(const char* setting, Level detected) {
  if (setting == nullptr) return detected;
  std::optional<Level> named = Parse(setting);
  // Relies on Level's order: "avx512" on an Avx2 processor gives Avx2, "sse2" gives Sse2.
  return named ? std::min(*named, detected) : detected;
}

Level Chosen() {
  // A static local runs this once, so the message cannot repeat.
  static const Level chosen = [] {
    const char* setting = std::getenv("MODE13_CPU");
    if (setting != nullptr && !Parse(setting))
      std::fprintf(stderr,
                   "mode13: MODE13_CPU=%s is not a level; use avx512, avx2, sse2 or scalar (or leave it unset "
                   "for the most this processor runs). Using %s.\n",
                   setting, Name(Detected()));
    return Choose(setting, Detected());
  }();
  return chosen;
}

}  // namespace cpu
