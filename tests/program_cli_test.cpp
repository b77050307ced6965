// SPDX-License-Identifier: MIT
// The program as a user starts it: exit codes, messages, and the terminal left as it was.

#include <gtest/gtest.h>

#include "binary_harness.h"

namespace {

// Runs the built program in a pseudo-terminal, once per case, and judges it from outside by its
// exit code, its collected output and whether the terminal came back as it was. Three exit codes
// are told apart: 0 for a normal end or a help request, 1 for a fatal stop while running, 2 for a
// rejected command line. The rejected command lines come from a table that feeds one parameterized
// test body, so a new case needs only a new row.
TEST(ProgramCli, HeadlessRunEndsWithExitCodeZeroAndRestoresTheTerminal) {
  auto r = run_binary::UnderPty({"--headless", "--card", "none", "--key-at", "20"});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_TRUE(r.TerminalRestored);
  EXPECT_EQ(r.Output.find("Bytes are still allocated"), std::string::npos);
}

// The value is in KiB, so the program gets 64 KiB here. The option itself is well formed, which is
// why the code is 1 and not the 2 of a bad command line.
TEST(ProgramCli, TooLittleMemoryIsAFatalStop) {
  auto r = run_binary::UnderPty({"--headless", "--memory", "64", "--card", "none"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Output.find("Out of memory!"), std::string::npos) << r.Output;
  EXPECT_TRUE(r.TerminalRestored);
}

struct BadLine {
  std::vector<std::string> args;
  // Searched for as a substring of the output, so a fragment is enough: "--digest: cannot write"
  // matches whatever follows it.
  const char* message;
};

class BadCommandLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(BadCommandLine, IsOneClearLineAndExitCodeTwo) {
  auto r = run_binary::UnderPty(GetParam().args);
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Output.find(GetParam().message), std::string::npos) << r.Output;
  EXPECT_TRUE(r.TerminalRestored);
}

// A missing value and an empty one are separate cases: {"--memory"} ends the line early, while
// {"--key-at", ""} passes an empty argument. GoogleTest numbers the instances by position from 0,
// so a row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Options, BadCommandLine,
    ::testing::Values(
        BadLine{{"--frobnicate"}, "unknown option '--frobnicate'"}, BadLine{{"--memory"}, "--memory needs a value"},
        BadLine{{"--memory", "lots"}, "--memory wants a size in KiB"},
        BadLine{{"--memory", "-5"}, "--memory wants a size in KiB"},
        BadLine{{"--key-at", ""}, "--key-at wants a time in seconds"},
        BadLine{{"--card", "gus"}, "--card wants sb16, pro, sb2, sb1 or none"},
        BadLine{{"--card-port", "225"}, "--card-port wants a hexadecimal port"},
        BadLine{{"--card-irq", "4"}, "--card-irq wants 2, 3, 5, 7 or 10"},
        BadLine{{"--dump-frames", "/nonexistent/dir", "--headless"}, "'/nonexistent/dir' does not exist"},
        BadLine{{"--dump-frames", "/dev/null", "--headless"}, "'/dev/null' is not a directory"},
        BadLine{{"--digest"}, "--digest needs a value"},
        BadLine{{"--digest", "/nonexistent/dir/d.txt", "--headless"}, "--digest: cannot write"},
        BadLine{{"--trace", "/nonexistent/dir/t.txt", "--headless"}, "--trace: cannot write '/nonexistent/dir/t.txt'"},
        BadLine{{"--trace", "t.txt", "--trace-filter", "dsp,gus"}, "--trace-filter wants device names"},
        BadLine{{"--trace", "t.txt", "--trace-filter", ""}, "--trace-filter wants at least one device"},
        BadLine{{"--trace-filter", "dsp"}, "--trace-filter needs --trace FILE"},
        BadLine{{"--timeline", ""}, "--timeline wants a file name"},
        BadLine{{"--timeline", "/nonexistent/dir/t.json", "--headless"},
                "--timeline: cannot write '/nonexistent/dir/t.json'"},
        BadLine{{"--timeline", "t.json", "--timeline-filter", "dma,sound"},
                "--timeline-filter wants lane names from video, irq, dma, dsp, rows, scenes, dac "
                "separated by commas, not 'sound'"},
        BadLine{{"--timeline", "t.json", "--timeline-filter", ""}, "--timeline-filter wants at least one lane"},
        BadLine{{"--timeline-filter", "dma"}, "--timeline-filter needs --timeline FILE"},
        BadLine{{"--audio-device", ""}, "--audio-device wants a device name"}));

TEST(ProgramCli, HelpListsTheOptions) {
  auto r = run_binary::UnderPty({"--help"});
  EXPECT_EQ(r.ExitCode, 0);
  // The option is streamed into the failure message because the loop would otherwise not show
  // which one was absent.
  for (const char* option : {"--headless", "--memory", "--key-at", "--dump-frames", "--card"})
    EXPECT_NE(r.Output.find(option), std::string::npos) << option;
}

}  // namespace
