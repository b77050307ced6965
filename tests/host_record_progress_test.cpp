// The recording's progress bar, in a terminal: its count and its total end where the file does.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <unistd.h>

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
  std::smatch summary;
  ASSERT_TRUE(std::regex_search(run.Output, summary, std::regex("recorded '[^']*': ([0-9]+) frames"))) << run.Output;
  const std::string written = summary[1];
  std::string last_done, last_total;
  const std::regex bar("recording \\[[#-]+\\] ([0-9]+) / ([0-9]+) frames");
  for (std::sregex_iterator it(run.Output.begin(), run.Output.end(), bar), end; it != end; ++it) {
    EXPECT_LE(std::stoull((*it)[1]), std::stoull((*it)[2])) << it->str();
    last_done = (*it)[1];
    last_total = (*it)[2];
  }
  EXPECT_EQ(last_done, written) << run.Output;
  EXPECT_EQ(last_total, written) << run.Output;
}

}  // namespace
