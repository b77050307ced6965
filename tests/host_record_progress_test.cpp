// SPDX-License-Identifier: MIT
// The recording's progress bar, in a terminal: its count and its total end where the file does.

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <string>

#include "binary_harness.h"

namespace {

namespace fs = std::filesystem;
using harness::Shell;

TEST(RecordProgress, TheBarEndsAtTheFramesWritten) {
  if (Shell("command -v ffmpeg && command -v script").ExitCode != 0)
    GTEST_SKIP() << "ffmpeg or script is missing (scripts/install-deps installs them)";
  const fs::path dir = fs::temp_directory_path() / ("mode13-progress-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // script(1) gives the run a terminal for its standard error, where the bar is drawn.
  harness::Ran run = Shell("TERM=xterm script -qec \"'" MODE13_BINARY "' --record '" + (dir / "r.mp4").string() +
                           "' --record-size 320x240 --card none --key-at 3 </dev/null\" /dev/null");
  fs::remove_all(dir);
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  const size_t summary = run.Output.find("mode13: recorded '");
  ASSERT_NE(summary, std::string::npos) << run.Output;
  unsigned long long written = 0;
  ASSERT_EQ(std::sscanf(run.Output.c_str() + run.Output.find("': ", summary), "': %llu frames", &written), 1)
      << run.Output;
  // Every bar drawn: "mode13: recording [###---] DONE / TOTAL frames".
  unsigned long long last_done = 0, last_total = 0;
  for (size_t at = run.Output.find("recording ["); at != std::string::npos;
       at = run.Output.find("recording [", at + 1)) {
    unsigned long long done = 0, total = 0;
    const size_t counts = run.Output.find("] ", at);
    ASSERT_EQ(std::sscanf(run.Output.c_str() + counts, "] %llu / %llu frames", &done, &total), 2)
        << run.Output.substr(at, 80);
    EXPECT_LE(done, total) << run.Output.substr(at, 80);
    last_done = done;
    last_total = total;
  }
  EXPECT_EQ(last_done, written) << run.Output;
  EXPECT_EQ(last_total, written) << run.Output;
}

}  // namespace
