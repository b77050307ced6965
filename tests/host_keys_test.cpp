// SPDX-License-Identifier: MIT
// Keys: what a terminal sends, decoded into BIOS key words; standard input looked at without
// mistaking an idle terminal for its end; a flood of input read in bounded amounts; and the
// program in a pseudo-terminal waiting for a key that is typed.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "binary_harness.h"
#include "fuzz/terminal_keys_check.h"
#include "pc/bios.h"
#include "process/keyboard.h"

namespace {

using harness::In;
using harness::Outcome;
using harness::RunBinary;

std::vector<uint16_t> Decode(const std::string& bytes) {
  host::TerminalKeyDecoder decoder;
  std::vector<uint16_t> keys;
  decoder.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), keys);
  decoder.Flush(keys);
  return keys;
}

TEST(TerminalKeys, BytesSequencesAndCharactersAreOneKeyEach) {
  struct Case {
    const char* Name;
    std::string Bytes;
    std::vector<uint16_t> Keys;
  };
  const Case cases[] = {
      {"letters keep their byte", "aZ", {'a', 'Z'}},
      {"Enter, from either line end", "\r\n", {0x1C0D, 0x1C0D}},
      {"space, Tab, Backspace, Delete", " \t\x7f\x08", {0x3920, 0x0F09, 0x0E08, 0x0E08}},
      {"NUL is Ctrl+2, never a zero word", std::string(1, '\0'), {0x0300}},
      {"a lone Esc", "\x1b", {0x011B}},
      {"cursor keys", "\x1b[A\x1b[B\x1b[C\x1b[D", {0x4800, 0x5000, 0x4D00, 0x4B00}},
      {"cursor keys in application mode", "\x1bOA\x1bOD", {0x4800, 0x4B00}},
      {"Home End Insert Delete PgUp PgDn",
       "\x1b[H\x1b[F\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
       {0x4700, 0x4F00, 0x5200, 0x5300, 0x4900, 0x5100}},
      {"F1 to F4, both forms", "\x1bOP\x1bOS\x1b[11~\x1b[14~", {0x3B00, 0x3E00, 0x3B00, 0x3E00}},
      {"F5, F10, F11, F12", "\x1b[15~\x1b[21~\x1b[23~\x1b[24~", {0x3F00, 0x4400, 0x8500, 0x8600}},
      {"a modified cursor key is the key", "\x1b[1;5A", {0x4800}},
      {"a sequence we do not know is no key", "\x1b[200~x", {'x'}},
      {"Alt+x is Esc then x", "\x1bx", {0x011B, 'x'}},
      {"UTF-8 to its code page 437 glyph", "\xc3\xa9\xe2\x96\x91", {0x82, 0xB0}},
      {"a character without a glyph is no key", "\xe2\x82\xac", {}},
      {"a broken UTF-8 character is dropped", "\xc3x", {'x'}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.Bytes), c.Keys) << c.Name;
}

TEST(TerminalKeys, ASequenceCutShortWaitsForTheRestAndFlushTakesItAsItStands) {
  host::TerminalKeyDecoder decoder;
  std::vector<uint16_t> keys;
  decoder.Feed(reinterpret_cast<const uint8_t*>("\x1b["), 2, keys);
  EXPECT_TRUE(keys.empty());
  decoder.Feed(reinterpret_cast<const uint8_t*>("A"), 1, keys);
  EXPECT_EQ(keys, std::vector<uint16_t>{0x4800});
  keys.clear();
  decoder.Feed(reinterpret_cast<const uint8_t*>("\x1b"), 1, keys);
  EXPECT_TRUE(keys.empty());
  decoder.Flush(keys);  // nothing more came: the Esc key
  EXPECT_EQ(keys, std::vector<uint16_t>{0x011B});
  EXPECT_EQ(decoder.Pending(), 0u);
}

TEST(TerminalKeys, DecodingDoesNotDependOnHowTheBytesWereSplit) {
  // What the fuzz target checks on any bytes, here on a mixed sample.
  const std::string sample = "ab\x1b[A\x1b[15~\xc3\xa9\x1bOP\x1b[1;2;3;4;5;6;7;8;9~\x1b\x1b[\xe2\x96 x\r";
  EXPECT_EQ(terminal_keys_check::Check(reinterpret_cast<const uint8_t*>(sample.data()), sample.size()), "");
}

// Standard input replaced by a pipe for one test.
class StdinPipe {
 public:
  StdinPipe() {
    saved_ = dup(STDIN_FILENO);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    writer_ = fds[1];
  }
  ~StdinPipe() {
    CloseWriter();
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  void Write(const std::string& bytes) { ASSERT_EQ(write(writer_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  void CloseWriter() {
    if (writer_ >= 0) close(writer_);
    writer_ = -1;
  }

 private:
  int saved_ = -1;
  int writer_ = -1;
};

int KeysAt(host::Keyboard& keyboard, int64_t now_ns) {
  int n = 0;
  uint16_t key;
  while (keyboard.Next(now_ns, key) && n < 100'000) ++n;  // the BIOS's own loop
  return n;
}

TEST(TerminalKeys, TheCommittedFuzzCorpusKeepsEveryPromise) {
  const std::filesystem::path corpus = std::filesystem::path(MODE13_SOURCE_DIR) / "fuzz/corpus/terminal_keys";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream f(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(terminal_keys_check::Check(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "")
        << entry.path();
    ++files;
  }
  EXPECT_GT(files, 0);
}

TEST(Keyboard, AFloodIsReadAtMostABiosBufferAtATime) {
  StdinPipe in;
  in.Write(std::string(4000, 'k'));
  host::Keyboard keyboard({}, /*read_stdin=*/true, /*has_window=*/false);
  EXPECT_EQ(KeysAt(keyboard, 1000), int(host::BiosBufferKeys));
  EXPECT_EQ(KeysAt(keyboard, 1000), 0);  // the same moment: no second look
  EXPECT_EQ(KeysAt(keyboard, 2000), int(host::BiosBufferKeys));
}

TEST(Keyboard, InputThatIsIdleIsNotItsEndAndARealEndIsOneLastEnter) {
  StdinPipe in;
  host::Keyboard keyboard({}, /*read_stdin=*/true, /*has_window=*/false);
  uint16_t key = 0;
  for (int64_t t = 1; t <= 3; ++t) EXPECT_FALSE(keyboard.Next(t, key));
  EXPECT_FALSE(keyboard.Exhausted());
  in.Write(" ");
  ASSERT_TRUE(keyboard.Next(4, key));
  EXPECT_EQ(key, 0x3920);
  in.CloseWriter();
  ASSERT_TRUE(keyboard.Next(5, key));
  EXPECT_EQ(key, pc::bios::EndOfInputKey);
  EXPECT_TRUE(keyboard.Exhausted());
}

bool Exited(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

TEST(TerminalInput, InATerminalTheShowWaitsForAKeyAndTheTypedKeyEndsIt) {
  // Headless, and with a window open: the keys typed in the terminal reach the intro either way.
  for (bool window : {false, true}) {
    bool ended_before_the_key = true;
    std::vector<std::string> args = {"--card", "none", "--console", "terminal"};  // the text in the terminal
    if (!window) args = {"--card", "none", "--headless"};
    Outcome r = RunBinary({.Args = args,
                           .Env = {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}},
                           .ActOn = "You'll get no tunes",
                           .Act = [&](pid_t pid, int terminal) {
                             std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                             ended_before_the_key = Exited(pid);
                             (void)!write(terminal, " ", 1);
                           }});
    EXPECT_FALSE(ended_before_the_key) << window;
    EXPECT_EQ(r.ExitCode, 0) << window << r.Errors;
    EXPECT_NE(r.Terminal.find("MOD error"), std::string::npos) << window;  // the end came
    EXPECT_TRUE(r.TerminalRestored) << window;
  }
}

TEST(TerminalInput, AFloodEndsTheShowAndNeverHoldsOffASignal) {
  // Headless, every key the flood brings is taken at once: the show runs through.
  Outcome headless = RunBinary({.Args = {"--headless", "--card", "none"}, .Stdin = In::Zero});
  EXPECT_EQ(headless.ExitCode, 0) << headless.Errors;
  // In a window, paced to the clock, a signal during the flood ends it.
  Outcome window = RunBinary({.Args = {"--card", "none", "--console", "terminal"},
                              .Stdin = In::Zero,
                              .Env = {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}},
                              .ActOn = "You'll get no tunes",
                              .Act = [](pid_t pid, int) { kill(pid, SIGTERM); }});
  EXPECT_EQ(window.ExitCode, 143) << window.Errors;
  EXPECT_LT(window.Seconds, 20);
  EXPECT_TRUE(window.TerminalRestored);
}

}  // namespace
