// SPDX-License-Identifier: MIT
// The window, speaker and terminal back-ends come from a module the program loads only when a
// run shows or plays the show: a run that does neither loads no SDL2 and no libchafa (the
// loader's own log, LD_DEBUG, names every library it loads), a window run loads the module,
// and a program without its module says so and stops, while its headless runs go on.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "binary_harness.h"

namespace {

namespace fs = std::filesystem;
using harness::In;
using harness::Outcome;
using harness::Ran;
using harness::RunBinary;
using harness::Scratch;
using harness::Shell;

struct LoadCase {
  const char* Name;
  std::vector<std::string> Args;
  bool LoadsDevices;
};

TEST(DeviceModule, LoadedOnlyByARunThatShowsOrPlaysTheShow) {
  Scratch s("devices");
  const std::vector<LoadCase> cases = {
      {"--version", {"--version"}, false},
      {"--help", {"--help"}, false},
      {"headless", {"--headless", "--key-at", "0.5"}, false},
      {"--wav", {"--headless", "--key-at", "0.5", "--wav", s / "show.wav"}, false},
      {"window", {"--key-at", "0.5"}, true},
  };
  for (const LoadCase& c : cases) {
    Outcome r = RunBinary({.Args = c.Args,
                           .Stdin = In::Empty,
                           .Env = {{"LD_DEBUG", "libs"}, {"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}}});
    EXPECT_EQ(r.ExitCode, 0) << c.Name << ": " << r.Errors.substr(r.Errors.size() > 2000 ? r.Errors.size() - 2000 : 0);
    for (const char* library : {"mode13-devices.so", "libSDL2", "libchafa"})
      EXPECT_EQ(r.Errors.find(std::string("calling init: ")) != std::string::npos &&
                    r.Errors.find(library) != std::string::npos,
                c.LoadsDevices)
          << c.Name << " " << library;
  }
}

TEST(DeviceModule, MissingItStopsAWindowRunWithTheReasonAndLeavesHeadlessRunsAlone) {
  Scratch s("devices-missing");
  fs::copy_file(MODE13_BINARY, s.Dir / "mode13");  // without lib/mode13/ beside it
  const std::string binary = "SDL_VIDEODRIVER=dummy '" + (s.Dir / "mode13").string() + "'";
  Ran window = Shell(binary + " --key-at 0.5 </dev/null");
  EXPECT_EQ(window.ExitCode, 2) << window.Output;
  // The path it looked at, where an installed program has it.
  const std::string looked_at = (s.Dir / MODE13_MODULE_DIR / "mode13-devices.so").string();
  EXPECT_NE(window.Output.find("mode13: cannot load the window, speaker and terminal back-ends '" + looked_at + "': "),
            std::string::npos)
      << window.Output;
  EXPECT_NE(window.Output.find("--headless"), std::string::npos) << window.Output;
  Ran headless = Shell(binary + " --headless --key-at 0.5 </dev/null");
  EXPECT_EQ(headless.ExitCode, 0) << headless.Output;
  EXPECT_NE(headless.Output.find("Tarvok"), std::string::npos) << headless.Output;
}

}  // namespace
