// SPDX-License-Identifier: MIT
// Bad input, tried on the program as a user starts it: every option with a missing, empty, huge,
// negative or non-numeric value; DOS command tails at and beyond DOS's 127 characters; standard
// input closed, empty or a pipe; standard output a closed pipe or a full device; files that
// cannot be written; a display that goes away during the show. Each is answered with one clear
// line and the documented exit code (2 for a bad command line or a host failure), and the
// terminal is left as it was.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "binary_harness.h"
#include "console/console.h"
#include "pc/machine.h"
#include "program_harness.h"  // last: it brings the X11 headers and their macros

namespace {

namespace fs = std::filesystem;

using harness::Err;
using harness::In;
using harness::Lines;
using harness::Out;
using harness::Outcome;
using harness::RunBinary;

// ---------------------------------------------------------------------------------------------
// Options: every one that takes a value, with each kind of bad value it can be given.

struct BadOption {
  std::string Name;
  std::vector<std::string> Args;
};

std::vector<BadOption> BadOptions() {
  std::vector<BadOption> cases;
  const std::string huge = "99999999999999999999";
  auto add = [&](const std::string& option, const std::string& kind, std::vector<std::string> values) {
    std::vector<std::string> args{option};
    args.insert(args.end(), values.begin(), values.end());
    cases.push_back({option.substr(2) + "_" + kind, args});
  };
  // Numbers.
  for (const std::string option : {"--memory", "--key-at", "--card-port", "--card-irq"}) {
    add(option, "missing", {});
    add(option, "empty", {""});
    add(option, "huge", {huge});
    add(option, "negative", {"-5"});
    add(option, "not_a_number", {"many"});
  }
  add("--memory", "zero", {"0"});
  add("--memory", "beyond_conventional_memory", {"631"});
  add("--key-at", "beyond_the_range_of_a_double", {"1e400"});
  add("--key-at", "not_a_number_nan", {"nan"});
  add("--key-at", "infinite", {"inf"});
  add("--card-port", "not_on_the_grid", {"225"});
  add("--card-irq", "not_a_card_line", {"4"});
  // Sizes.
  add("--record-size", "missing", {});
  add("--record-size", "empty", {""});
  add("--record-size", "huge", {huge + "x" + huge});
  add("--record-size", "negative", {"-640x-480"});
  add("--record-size", "not_a_number", {"wide"});
  add("--record-size", "odd", {"641x480"});
  // A time and a directory.
  add("--png-at", "missing", {});
  add("--png-at", "missing_directory", {"5"});
  add("--png-at", "empty_time", {"", "."});
  add("--png-at", "huge", {huge, "."});
  add("--png-at", "negative", {"-5", "."});
  add("--png-at", "not_a_number", {"soon", "."});
  add("--png-at", "empty_directory", {"5", ""});
  add("--png-at", "not_a_directory", {"5", "/nonexistent/shots"});
  // Names from a list.
  for (const std::string option : {"--card", "--console"}) {
    add(option, "missing", {});
    add(option, "empty", {""});
    add(option, "negative", {"-5"});
    add(option, "unknown", {"many"});
  }
  // Files and directories.
  for (const std::string option : {"--dump-frames", "--wav", "--record"}) {
    add(option, "missing", {});
    add(option, "empty", {""});
  }
  add("--dump-frames", "not_a_directory", {"/nonexistent/frames"});
  // Options that go only with others.
  add("--record-lossless", "without_record", {});
  cases.push_back({"record_size_without_record", {"--record-size", "640x480"}});
  cases.push_back({"unknown_option", {"--frobnicate"}});
  cases.push_back({"switch_with_a_glued_value", {"--fullscreen=yes"}});
  return cases;
}

class BadOptionValue : public ::testing::TestWithParam<BadOption> {};

TEST_P(BadOptionValue, IsOneLineNamingTheOptionWithExitCodeTwo) {
  std::vector<std::string> args = GetParam().Args;
  args.insert(args.begin(), "--headless");  // a line that is accepted would run without a window
  Outcome r = RunBinary({.Args = args});
  EXPECT_EQ(r.ExitCode, 2) << r.Errors;
  EXPECT_EQ(Lines(r.Errors), 1) << r.Errors;
  EXPECT_EQ(r.Errors.rfind("mode13: ", 0), 0u) << r.Errors;
  const std::string& option = GetParam().Args[0];
  EXPECT_NE(r.Errors.find(option.substr(0, option.find('='))), std::string::npos) << r.Errors;
  EXPECT_EQ(r.Terminal, "");
  EXPECT_TRUE(r.TerminalRestored);
}

INSTANTIATE_TEST_SUITE_P(EveryOption, BadOptionValue, ::testing::ValuesIn(BadOptions()),
                         [](const ::testing::TestParamInfo<BadOption>& p) {
                           std::string name = p.param.Name;
                           for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// ---------------------------------------------------------------------------------------------
// The DOS command tail.

TEST(CommandTail, DosKeepsItsFirst127CharactersAndTheFirstParameterIsReadFromThem) {
  struct Case {
    std::string Tail;
    size_t Kept;
    size_t Parameter;
  };
  const std::string word127(127, 'A');
  const Case cases[] = {
      {word127, 127, 127},                             // exactly what DOS holds
      {word127 + "B", 127, 127},                       // one more: cut
      {std::string(300, 'C'), 127, 127},               // far more
      {std::string(120, ' ') + "/SBtrouble", 127, 7},  // the parameter straddles the cut
      {std::string(200, ' ') + "/SBtrouble", 127, 0},  // the parameter lies beyond it
  };
  for (const Case& c : cases) {
    pc::Boot(pc::MachineConfig{});
    pc::SetCommandTail(c.Tail.c_str());
    EXPECT_EQ(std::strlen(pc::CommandTail()), c.Kept) << c.Tail.size();
    EXPECT_EQ(std::string(pc::CommandTail()), c.Tail.substr(0, c.Kept));
    EXPECT_EQ(console::FirstParameter().Length, c.Parameter) << c.Tail.size();
  }
}

TEST(CommandTail, OfAnyLengthRunsTheShowWithTheCautiousSetUp) {
  for (size_t length : {127u, 128u, 4000u}) {
    // A card on IRQ 7: the cautious set-up serves it on IRQ 5, so its music stops after a block.
    Outcome r = RunBinary(
        {.Args = {"--headless", "--card", "sb16", "--card-irq", "7", "--key-at", "3", "--", std::string(length, 'x')}});
    EXPECT_EQ(r.ExitCode, 0) << length << r.Errors;
    EXPECT_EQ(r.Errors, "");
    EXPECT_TRUE(r.TerminalRestored);
  }
}

// ---------------------------------------------------------------------------------------------
// Standard input and output.

TEST(StandardInput, ClosedEmptyOrAPipeEndsTheShowWithoutAHang) {
  // Without a window nothing but standard input can press a key: once it has ended, that counts
  // as the last key (Enter), as it does for the BIOS's waiting read, so the show still ends.
  for (In in : {In::Closed, In::Empty, In::Pipe}) {
    Outcome r = RunBinary({.Args = {"--headless", "--card", "none"}, .Stdin = in});
    EXPECT_EQ(r.ExitCode, 0) << static_cast<int>(in) << r.Errors;
    EXPECT_EQ(r.Errors, "");
    EXPECT_NE(r.Terminal.find("MOD error"), std::string::npos) << static_cast<int>(in);
    EXPECT_TRUE(r.TerminalRestored);
  }
  // A key in the pipe ends the main scene long before the scripted one; the end of the pipe
  // answers the end screen's read.
  Outcome r =
      RunBinary({.Args = {"--headless", "--card", "none", "--key-at", "100000"}, .Stdin = In::Pipe, .Piped = " "});
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
}

// (A pipe whose reader went away is the quiet end of a pipe instead: host_attacks_test.cpp.)
TEST(StandardOutput, AFullDeviceIsAHostFailure) {
  Outcome r = RunBinary({.Args = {"--headless", "--card", "none", "--key-at", "3"}, .Stdout = Out::Full});
  EXPECT_EQ(r.ExitCode, 2) << r.Errors;
  EXPECT_EQ(Lines(r.Errors), 1) << r.Errors;
  EXPECT_NE(r.Errors.find("mode13: standard output"), std::string::npos) << r.Errors;
  EXPECT_TRUE(r.TerminalRestored);
}

// ---------------------------------------------------------------------------------------------
// Files that cannot be written.

struct Unwritable {
  const char* Name;
  std::vector<std::string> Args;  // the option and its file first
  std::string Named;              // what the message names: the file, or its missing directory
};

// A directory where a video file would go.
std::string DirectoryNamedLikeAVideo() {
  const fs::path dir = fs::temp_directory_path() / "mode13-bad-input.mp4";
  fs::create_directories(dir);
  return dir.string();
}

class UnwritableFile : public ::testing::TestWithParam<Unwritable> {};

TEST_P(UnwritableFile, IsOneLineNamingTheFileWithExitCodeTwo) {
  std::vector<std::string> args{"--card", "sb16", "--key-at", "3"};
  args.insert(args.end(), GetParam().Args.begin(), GetParam().Args.end());
  Outcome r = RunBinary({.Args = args});
  EXPECT_EQ(r.ExitCode, 2) << r.Errors;
  EXPECT_EQ(Lines(r.Errors), 1) << r.Errors;
  EXPECT_NE(r.Errors.find("mode13: " + GetParam().Args[0]), std::string::npos) << r.Errors;
  EXPECT_NE(r.Errors.find("'" + GetParam().Named + "'"), std::string::npos) << r.Errors;
  EXPECT_TRUE(r.TerminalRestored);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnwritableFile,
    ::testing::Values(
        Unwritable{
            "wav_in_a_missing_directory", {"--wav", "/nonexistent/show.wav", "--headless"}, "/nonexistent/show.wav"},
        Unwritable{"wav_onto_a_directory", {"--wav", "/", "--headless"}, "/"},
        Unwritable{"wav_onto_a_full_device", {"--wav", "/dev/full", "--headless"}, "/dev/full"},
        Unwritable{"record_in_a_missing_directory", {"--record", "/nonexistent/show.mp4"}, "/nonexistent/show.mp4"},
        Unwritable{"record_onto_a_directory", {"--record", DirectoryNamedLikeAVideo()}, DirectoryNamedLikeAVideo()},
        Unwritable{"record_without_a_known_container", {"--record", "show.txt"}, "show.txt"}),
    [](const ::testing::TestParamInfo<Unwritable>& p) { return std::string(p.param.Name); });

// ---------------------------------------------------------------------------------------------
// A display that goes away.

TEST(Display, ThatGoesAwayDuringTheShowIsAHostFailure) {
  program_harness::XServer x(800, 600);
  ASSERT_FALSE(x.Display().empty()) << "no X server: Xvfb did not start (scripts/install-deps installs it)";
  Outcome r =
      RunBinary({.Args = {"--card", "none", "--key-at", "60", "--console", "terminal"},
                 .Env = {{"DISPLAY", x.Display().c_str()}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}},
                 .ActOn = "You'll get no tunes",  // the window is open by then
                 .Act = [&](pid_t, int) { x.Stop(); }});
  EXPECT_EQ(r.ExitCode, 2) << r.Errors;
  EXPECT_NE(r.Errors.find("mode13: "), std::string::npos) << r.Errors;
  EXPECT_NE(r.Errors.find("display"), std::string::npos) << r.Errors;
  EXPECT_TRUE(r.TerminalRestored);
}

// Without a terminal for the show either (with one, the show plays in it).
TEST(Display, ThatIsNotThereIsAClearRefusal) {
  Outcome r = RunBinary({.Args = {"--card", "none"},
                         .Stdout = Out::Full,
                         .Env = {{"DISPLAY", ":999"}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}}});
  EXPECT_EQ(r.ExitCode, 2) << r.Errors;
  EXPECT_NE(r.Errors.find("mode13: cannot open a window"), std::string::npos) << r.Errors;
  EXPECT_NE(r.Errors.find("--headless"), std::string::npos) << r.Errors;
  EXPECT_TRUE(r.TerminalRestored);
}

}  // namespace
