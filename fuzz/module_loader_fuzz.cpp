// SPDX-License-Identifier: MIT
// The module loader, and the first rows of playback of what it accepts, on arbitrary bytes.
// Seeds: the built-in module and the third-party modules of the test data (see the Makefile's
// fuzz target). Inputs above 65,535 bytes are not modules: run with -max_len=65535.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/module_loader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string problem = module_check::LoadAndPlay(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "module loader: %s\n", problem.c_str());
    __builtin_trap();
  }
  return 0;
}
