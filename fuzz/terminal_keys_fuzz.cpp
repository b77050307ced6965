// SPDX-License-Identifier: MIT
// The terminal's key decoder (bytes typed in a terminal to BIOS key words) on arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/terminal_keys_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string problem = terminal_keys_check::Check(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "terminal keys: %s\n", problem.c_str());
    __builtin_trap();
  }
  return 0;
}
