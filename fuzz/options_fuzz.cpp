// SPDX-License-Identifier: MIT
// The command-line parser on arbitrary argument vectors: NUL-separated words.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/options_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string problem = options_check::Parse(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "options: %s\n", problem.c_str());
    __builtin_trap();
  }
  return 0;
}
