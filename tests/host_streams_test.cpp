// SPDX-License-Identifier: MIT
// Standard streams and the terminal's abilities: closed descriptors are taken by nothing else;
// --help and --version report a write that fails; a terminal that takes no escapes gets plain
// text, NO_COLOR no colours, and one that announces no 24-bit colour the 16 standard ones; and
// a screenshot time the show never reached is a warning at the end.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "binary_harness.h"
#include "process/terminal.h"

namespace {

namespace fs = std::filesystem;
using harness::Err;
using harness::In;
using harness::Out;
using harness::Outcome;
using harness::RunBinary;

// The arguments that the whole-program tests below share; a test that needs more options appends
// them to its own copy, as the list itself is const.
const std::vector<std::string> ShortShow = {"--headless", "--card", "none", "--key-at", "0.3"};

TEST(StandardStreams, ClosedOutputAndErrorAreNotTakenByTheWav) {
  // The process id in the name keeps two test processes running at once from writing the same
  // file.
  const fs::path wav = fs::temp_directory_path() / ("mode13-streams-" + std::to_string(getpid()) + ".wav");
  std::vector<std::string> args = ShortShow;
  args.insert(args.end(), {"--wav", wav.string()});
  // An open takes the lowest free descriptor, so with 0, 1 and 2 all closed the WAV could become
  // number 1 or 2, and text meant for the terminal would then land among its samples.
  Outcome r = RunBinary({.Args = args, .Stdin = In::Closed, .Stdout = Out::Closed, .Stderr = Err::Closed});
  EXPECT_EQ(r.ExitCode, 0);
  std::ifstream f(wav, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), {});
  fs::remove(wav);
  // A plain PCM WAV header is 44 bytes, so a longer file holds sound as well.
  ASSERT_GT(bytes.size(), 44u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.find("MOD error"), std::string::npos) << "the text went into the file";
}

TEST(StandardStreams, HelpAndVersionThatCannotBeWrittenAreExitCodeTwo) {
  for (const char* option : {"--help", "--version"})
    for (Out out : {Out::Full, Out::Closed}) {
      Outcome r = RunBinary({.Args = {option}, .Stdout = out});
      EXPECT_EQ(r.ExitCode, 2) << option << int(out);
      EXPECT_NE(r.Errors.find("mode13: standard output"), std::string::npos) << r.Errors;
    }
}

TEST(TerminalAbilities, ATerminalThatTakesNoEscapesGetsThePlainWords) {
  // The cast gives both list elements one type, which the braced list needs to be deduced; the
  // null stands for TERM not being set.
  for (const char* term : {"dumb", static_cast<const char*>(nullptr)}) {
    Outcome r = RunBinary({.Args = ShortShow, .Env = {{"TERM", term}}});
    EXPECT_EQ(r.ExitCode, 0) << r.Errors;
    EXPECT_EQ(r.Terminal.find('\x1b'), std::string::npos) << (term ? term : "no TERM");
    size_t notice = r.Terminal.find("You'll get no tunes");
    EXPECT_NE(notice, std::string::npos);
    EXPECT_LT(notice, r.Terminal.find("MOD error"));  // in order
    EXPECT_TRUE(r.TerminalRestored);
  }
}

// The parameters of every SGR sequence shown.
std::set<int> SgrParameters(const std::string& text) {
  std::set<int> found;
  for (size_t at = text.find("\x1b["); at != std::string::npos; at = text.find("\x1b[", at + 1)) {
    // The scan stops at the first byte that is neither digit nor semicolon: an `m` there makes it
    // SGR, while `\x1b[2J` stops at `J` and is passed over.
    size_t end = text.find_first_not_of("0123456789;", at + 2);
    if (end == std::string::npos || text[end] != 'm') continue;  // not a colour
    // The added semicolon closes the last parameter, so `0;91` becomes `0;91;` and yields 0 and
    // 91; a bare `\x1b[m` becomes `;`, whose empty parameter counts as 0.
    std::string params = text.substr(at + 2, end - at - 2) + ";";
    for (size_t from = 0, semi; (semi = params.find(';', from)) != std::string::npos; from = semi + 1)
      found.insert(semi > from ? std::stoi(params.substr(from, semi - from)) : 0);
  }
  return found;
}

TEST(TerminalAbilities, ColoursAreWhatTheTerminalAnnounces) {
  // Equality with {0} also demands that at least one SGR sequence was written, which plain text
  // would not give.
  Outcome none = RunBinary({.Args = ShortShow, .Env = {{"NO_COLOR", "1"}}});
  EXPECT_EQ(SgrParameters(none.Terminal), std::set<int>{0}) << "only the reset, still on a terminal with escapes";

  Outcome sixteen = RunBinary({.Args = ShortShow, .Env = {{"COLORTERM", nullptr}}});
  std::set<int> used = SgrParameters(sixteen.Terminal);
  // A 24-bit or palette colour would leave 38 or 48 in the set, outside these ranges.
  for (int p : used)
    EXPECT_TRUE(p == 0 || (p >= 30 && p <= 37) || (p >= 90 && p <= 97) || (p >= 40 && p <= 47) || p == 49) << p;
  EXPECT_TRUE(used.count(91)) << "the light red of the notice";

  Outcome exact = RunBinary({.Args = ShortShow, .Env = {{"COLORTERM", "24bit"}}});
  EXPECT_NE(exact.Terminal.find("\x1b[38;2;255;85;85m"), std::string::npos);
}

// The attribute's low four bits are the text colour, the high ones the background. Text mode has
// blue as 1 and red as 4, ANSI the reverse, so those two bits swap: in 0x46, 6 becomes 3 (33) and
// 4 becomes 1 (41). Bit 3 moves the foreground to the 90s, and background 0 is the terminal's
// default, 49.
TEST(TerminalAbilities, SixteenColoursAreTheTextColoursInAnsiOrder) {
  using host::AttributeSequence;
  using host::TerminalColours;
  EXPECT_EQ(AttributeSequence(0x07, TerminalColours::Sixteen), "\x1b[37;49m");  // light grey on black
  EXPECT_EQ(AttributeSequence(0x1E, TerminalColours::Sixteen), "\x1b[93;44m");  // yellow on blue
  EXPECT_EQ(AttributeSequence(0x46, TerminalColours::Sixteen), "\x1b[33;41m");  // brown on red
  EXPECT_EQ(AttributeSequence(0x0C, TerminalColours::None), "");
  EXPECT_EQ(host::CapsFor(true, "xterm", nullptr, "truecolor").Colours, TerminalColours::Exact);
  EXPECT_EQ(host::CapsFor(true, "xterm", "", nullptr).Colours, TerminalColours::Sixteen);  // an empty NO_COLOR
  EXPECT_FALSE(host::CapsFor(false, "xterm", nullptr, "truecolor").Escapes);
}

TEST(Screenshots, ATimeTheShowNeverReachedIsAWarningAtTheEnd) {
  const fs::path dir = fs::temp_directory_path() / ("mode13-late-shot-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::vector<std::string> args = ShortShow;
  // The unreachable time comes first, so the later request must still be served after it.
  args.insert(args.end(), {"--png-at", "1000", dir.string(), "--png-at", "0.1", dir.string()});
  Outcome r = RunBinary({.Args = args});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(harness::Lines(r.Errors), 1) << r.Errors;
  EXPECT_NE(r.Errors.find("1000.00 s"), std::string::npos) << r.Errors;
  EXPECT_NE(r.Errors.find("the show ended at"), std::string::npos) << r.Errors;
  EXPECT_EQ(r.Errors.find("0.10 s"), std::string::npos) << "that one was taken";
  fs::remove_all(dir);
}

}  // namespace
