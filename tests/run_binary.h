// SPDX-License-Identifier: MIT
#pragma once
// The mode13 binary run as a user would in a terminal of the test's own environment, standard
// error on that terminal too: its exit code, what the terminal showed and whether the run left
// it restored. The short form of binary_harness.h's RunBinary, for the tests that need no more.

#include <string>
#include <vector>

#include "binary_harness.h"

namespace run_binary {

struct Result {
  int ExitCode = -1;
  std::string Output;  // what the terminal received
  bool TerminalRestored = true;
};

inline Result UnderPty(const std::vector<std::string>& args) {
  harness::Outcome run = harness::RunBinary({.Args = args, .Stderr = harness::Err::Terminal, .ColourTerminal = false});
  return {run.ExitCode, run.Terminal, run.TerminalRestored};
}

}  // namespace run_binary
