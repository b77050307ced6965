// SPDX-License-Identifier: MIT
// Signals: every one whose default would end the program ends it through its exit chain with
// 128 + its number, the terminal as it was, the files being written and the encoder gone; a
// stop (Ctrl+Z) gives the terminal back and the continue takes raw mode again.

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "binary_harness.h"
#include "capture/output_file.h"

namespace {

namespace fs = std::filesystem;
using harness::Outcome;
using harness::RunBinary;

struct Ending {
  const char* Name;
  int Signal;
};

class EndingSignal : public ::testing::TestWithParam<Ending> {};

TEST_P(EndingSignal, EndsTheShowWith128PlusItsNumberAndRestoresTheTerminal) {
  const int s = GetParam().Signal;
  Outcome r = RunBinary({.Args = {"--headless", "--card", "none"},  // waits for a key that never comes
                         .ActOn = "You'll get no tunes",
                         .Act = [s](pid_t pid, int) { kill(pid, s); }});
  EXPECT_EQ(r.ExitCode, 128 + s) << r.Errors;
  EXPECT_TRUE(r.TerminalRestored) << "modes, colours and cursor";
  // Nothing but the one notice that a headless run at a terminal waits for a typed key.
  EXPECT_NE(r.Errors.find("press a key here\n"), std::string::npos) << r.Errors;
  EXPECT_EQ(harness::Lines(r.Errors), 1) << r.Errors;
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal,
                         ::testing::Values(Ending{"Quit", SIGQUIT}, Ending{"HangUp", SIGHUP}, Ending{"User1", SIGUSR1},
                                           Ending{"User2", SIGUSR2}, Ending{"Alarm", SIGALRM},
                                           Ending{"Interrupt", SIGINT}, Ending{"Terminate", SIGTERM},
                                           Ending{"CpuLimit", SIGXCPU}, Ending{"RealTime", SIGRTMIN + 1}),
                         [](const ::testing::TestParamInfo<Ending>& p) { return std::string(p.param.Name); });

std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// Processes whose command line mentions `text` (and, when given, that run `program`).
int ProcessesMentioning(const std::string& text, const std::string& program = "") {
  int n = 0;
  for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
    std::ifstream f(e.path() / "cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(f)), {});
    std::string first = line.substr(0, line.find('\0'));
    if (line.find(text) != std::string::npos && (program.empty() || fs::path(first).filename() == program)) ++n;
  }
  return n;
}

bool HaveFfmpeg() { return system("ffmpeg -version >/dev/null 2>&1") == 0; }

TEST(SignalsDuringARecording, LeaveNoTemporaryAndNoEncoderBehind) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps installs it)";
  for (int s : {SIGHUP, SIGQUIT, SIGUSR1}) {
    const fs::path dir = fs::temp_directory_path() / ("mode13-signal-record-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Once there is something to clean up: both temporaries and the encoder's process.
    const std::string target = (dir / "show.mp4").string();
    Outcome r = RunBinary(
        {.Args = {"--record", target, "--card", "none"},
         .ActWhen =
             [&] { return host::TemporariesOf(target).size() == 2 && ProcessesMentioning(dir.string(), "ffmpeg") > 0; },
         .Act = [s](pid_t pid, int) { kill(pid, s); }});
    EXPECT_EQ(r.ExitCode, 128 + s) << r.Errors;
    EXPECT_TRUE(r.TerminalRestored);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // an orphan would still be running
    EXPECT_EQ(ProcessesMentioning(dir.string()), 0) << s;
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{}) << s;
    fs::remove_all(dir);
  }
}

TEST(SignalsCrash, RestoreTheTerminalAndLeaveNoTemporary) {
  const fs::path dir = fs::temp_directory_path() / ("mode13-signal-crash-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  Outcome r = RunBinary({.Args = {"--headless", "--card", "none", "--wav", (dir / "show.wav").string()},
                         .ActOn = "You'll get no tunes",  // the WAV is being written by then
                         .Act = [](pid_t pid, int) {
                           std::this_thread::sleep_for(std::chrono::milliseconds(300));
                           kill(pid, SIGSEGV);
                         }});
  EXPECT_EQ(r.ExitCode, 128 + SIGSEGV);
  EXPECT_TRUE(r.TerminalRestored);
  EXPECT_EQ(FilesIn(dir), std::vector<std::string>{});
  fs::remove_all(dir);
}

// The program as a job of an interactive shell: in a process group of its own, the terminal's
// foreground, under a session leader that stays (so that a stop is not discarded as it is for
// an orphaned group) and that, as a shell does, takes the foreground when the job stops and
// gives it back for `fg`. Stops the job, looks at the terminal, continues it in the background
// (`bg`), looks again, continues it in the foreground (`fg`), looks again, ends it.
struct StopAndContinue {
  bool Stopped = false;
  termios WhileStopped{};
  bool StoppedInTheBackground = false;  // the continue in the background stopped it again
  termios InTheBackground{};
  std::string ShownInTheBackground;  // what the terminal showed between `bg` and `fg`
  termios AfterContinue{};
  std::string ShownAfterContinue;  // what the terminal showed after `fg`
  std::string ShownAtTheEnd;       // what the terminal showed from the ending signal on
  int ExitCode = -1;
};

// How the job runs: its arguments, and whether a key goes to it (ending the first text screen)
// before it is stopped once the terminal has shown `ready`.
struct Job {
  std::vector<std::string> Args = {"--headless", "--card", "none"};
  bool TypeAKey = false;
  std::string Ready = "You'll get no tunes";
  bool ThroughTheBackground = true;  // `bg` before `fg`; else `fg` at once
  std::string KeysWhenReady = {};    // typed once the terminal has shown `ready`, before the stop
  bool EndWhileStopped = false;      // `kill %1` while stopped, the shell holding the terminal
  // After `fg`, the terminal is read until the job has taken raw mode again and this holds of
  // what it showed since (or for 20 s at most).
  std::function<bool(const std::string&)> ShownAfterContinueIsComplete = [](const std::string&) { return true; };
};

StopAndContinue RunStopAndContinue(const Job& run = {}) {
  StopAndContinue result;
  harness::Terminal terminal;
  if (!harness::OpenTerminal(terminal, {24, 80, 0, 0})) return result;
  const int master = terminal.Master, slave = terminal.Slave;
  int report[2], orders[2];
  if (pipe(report) != 0 || pipe(orders) != 0) return result;
  signal(SIGPIPE, SIG_IGN);  // orders to a leader that has ended fail rather than end the test
  // The job as the shell starts it: the harness's own child side, as a job of the leader's session.
  const harness::Setup job_setup{.Args = run.Args,
                                 .Stderr = harness::Err::Null,
                                 .Env = {{"TERM", "xterm-256color"}},
                                 .ColourTerminal = false,
                                 .AsJob = true};
  pid_t leader = fork();
  if (leader == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    signal(SIGTTOU, SIG_IGN);
    pid_t job = fork();
    if (job == 0) harness::StartChild(job_setup, slave, -1, -1, -1);
    setpgid(job, job);
    (void)!write(report[1], &job, sizeof job);
    fcntl(orders[0], F_SETFL, O_NONBLOCK);
    for (;;) {
      int status = 0;
      pid_t changed = waitpid(job, &status, WUNTRACED | WNOHANG);
      if (changed == job && !WIFSTOPPED(status))
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
      if (changed == job) (void)!write(report[1], "s", 1);
      char order = 0;
      if (read(orders[0], &order, 1) == 1) {  // 'b': the shell takes the terminal; 'f': the job does
        tcsetpgrp(slave, order == 'f' ? job : getpgrp());
        (void)!write(report[1], "k", 1);
      }
      usleep(10'000);
    }
  }
  close(slave);
  close(report[1]);
  close(orders[0]);
  pid_t job = -1;
  (void)!read(report[0], &job, sizeof job);
  std::string shown;
  char buffer[4096];
  auto read_for = [&](int ms) {  // keeps the terminal drained
    const auto until = harness::Clock::now() + std::chrono::milliseconds(ms);
    while (harness::Clock::now() < until) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) shown.append(buffer, size_t(n));
      }
    }
  };
  auto reported = [&](int ms) {  // the next word of the leader, or 0; the terminal kept drained meanwhile
    const auto until = harness::Clock::now() + std::chrono::milliseconds(ms);
    char word = 0;
    while (harness::Clock::now() < until) {
      pollfd p{report[0], POLLIN, 0};
      if (poll(&p, 1, 0) > 0) return read(report[0], &word, 1) == 1 ? word : char{0};
      read_for(20);
    }
    return char{0};
  };
  auto order = [&](char what) {
    (void)!write(orders[1], &what, 1);
    return reported(2000) == 'k';
  };
  for (int i = 0; i < 100 && shown.find("You'll get no tunes") == std::string::npos; ++i) read_for(50);
  if (run.TypeAKey) (void)!write(master, " ", 1);
  for (int i = 0; i < 100 && shown.find(run.Ready) == std::string::npos; ++i) read_for(50);
  if (!run.KeysWhenReady.empty()) {
    (void)!write(master, run.KeysWhenReady.data(), run.KeysWhenReady.size());
    read_for(300);
  }
  kill(job, SIGTSTP);
  result.Stopped = reported(5000) == 's';
  tcgetattr(master, &result.WhileStopped);
  order('b');
  if (!run.EndWhileStopped) {
    if (run.ThroughTheBackground) {
      size_t before_bg = shown.size();
      kill(job, SIGCONT);  // bg
      read_for(300);
      result.ShownInTheBackground = shown.substr(before_bg);
      result.StoppedInTheBackground = reported(200) == 's';
      tcgetattr(master, &result.InTheBackground);
    }
    size_t before_fg = shown.size();
    order('f');
    // fg: a shell continues a stopped job only; one running in the background it just gives the
    // terminal to.
    if (!run.ThroughTheBackground) kill(job, SIGCONT);
    const auto give_up = harness::Clock::now() + std::chrono::seconds(20);
    do {
      read_for(50);
      tcgetattr(master, &result.AfterContinue);
      result.ShownAfterContinue = shown.substr(before_fg);
    } while (harness::Clock::now() < give_up &&
             ((result.AfterContinue.c_lflag & ICANON) || !run.ShownAfterContinueIsComplete(result.ShownAfterContinue)));
    read_for(100);  // what follows at once (a second screen switch would)
    result.ShownAfterContinue = shown.substr(before_fg);
  }
  size_t before_end = shown.size();
  kill(job, SIGTERM);
  kill(job, SIGCONT);  // should it be stopped still
  read_for(100);
  int status = 0;
  for (int i = 0; i < 100 && waitpid(leader, &status, WNOHANG) == 0; ++i) read_for(50);
  if (waitpid(leader, &status, WNOHANG) == 0) {  // a hang: counted as a failure, nothing left running
    kill(job, SIGKILL);
    kill(leader, SIGKILL);
    waitpid(leader, &status, 0);
    status = 0xFF00;
  }
  read_for(100);
  result.ShownAtTheEnd = shown.substr(before_end);
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  close(master);
  close(report[0]);
  close(orders[1]);
  return result;
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(SignalsStop, GiveTheTerminalBackAndTheContinueTakesRawModeAgain) {
  StopAndContinue r = RunStopAndContinue();
  ASSERT_TRUE(r.Stopped);
  EXPECT_TRUE(r.WhileStopped.c_lflag & ICANON) << "cooked while stopped";
  EXPECT_TRUE(r.WhileStopped.c_lflag & ECHO);
  EXPECT_FALSE(r.StoppedInTheBackground) << "a continue in the background must leave the terminal alone";
  EXPECT_TRUE(r.InTheBackground.c_lflag & ICANON) << "still the shell's in the background";
  EXPECT_FALSE(r.AfterContinue.c_lflag & ICANON) << "raw again after the continue in the foreground";
  EXPECT_FALSE(r.AfterContinue.c_lflag & ECHO);
  EXPECT_EQ(r.AfterContinue.c_cc[VMIN], 1);
  EXPECT_EQ(r.ExitCode, 128 + SIGTERM);
}

TEST(SignalsStop, TheTerminalDisplaysOwnScreenComesBackOncePerContinue) {
  StopAndContinue r = RunStopAndContinue({.Args = {"--display", "terminal", "--card", "none"},
                                          .TypeAKey = true,
                                          .Ready = "\x1b[?1049h",
                                          .ThroughTheBackground = false,
                                          .KeysWhenReady = "",
                                          .ShownAfterContinueIsComplete = [](const std::string& shown) {
                                            return shown.find("\x1b[?1049h") != std::string::npos;
                                          }});
  ASSERT_TRUE(r.Stopped);
  EXPECT_EQ(Occurrences(r.ShownAfterContinue, "\x1b[?1049h"), 1u) << "taken back once, not once per handler";
  EXPECT_FALSE(r.AfterContinue.c_lflag & ICANON);
  EXPECT_EQ(r.ExitCode, 128 + SIGTERM);
}

// The terminal display after `bg` and `fg`, the show playing and paused (F7, a picture that no
// longer changes): nothing is drawn over the shell's screen in the background, and the picture
// is drawn whole again once back in front.
struct DisplayThroughTheBackground {
  const char* Name;
  std::string Keys;
};

class TerminalDisplayStop : public ::testing::TestWithParam<DisplayThroughTheBackground> {};

TEST_P(TerminalDisplayStop, DrawsNothingInTheBackgroundAndThePictureAgainInFront) {
  StopAndContinue r = RunStopAndContinue({.Args = {"--display", "terminal", "--card", "none"},
                                          .TypeAKey = true,
                                          .Ready = "\x1b[?2026l",  // the first frame drawn
                                          .KeysWhenReady = GetParam().Keys,
                                          .ShownAfterContinueIsComplete = [](const std::string& shown) {
                                            size_t back = shown.find("\x1b[?1049h");
                                            size_t frame =
                                                shown.find("\x1b[?2026h", back == std::string::npos ? 0 : back);
                                            return back != std::string::npos && frame != std::string::npos &&
                                                   shown.find("\x1b[?2026l", frame) != std::string::npos;
                                          }});
  ASSERT_TRUE(r.Stopped);
  EXPECT_FALSE(r.StoppedInTheBackground);
  EXPECT_EQ(r.ShownInTheBackground, "") << "drawn over the shell's screen";
  size_t back = r.ShownAfterContinue.find("\x1b[?1049h");
  ASSERT_NE(back, std::string::npos) << "the picture's screen not taken back";
  size_t frame = r.ShownAfterContinue.find("\x1b[?2026h", back);
  ASSERT_NE(frame, std::string::npos) << "no frame after the continue";
  EXPECT_NE(r.ShownAfterContinue.find("\x1b[?2026l", frame), std::string::npos) << "the frame not finished";
  EXPECT_NE(r.ShownAfterContinue.find("\x1b[38;", frame), std::string::npos) << "a frame without the picture";
  EXPECT_EQ(r.ExitCode, 128 + SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(SignalsStop, TerminalDisplayStop,
                         ::testing::Values(DisplayThroughTheBackground{"Playing", ""},
                                           DisplayThroughTheBackground{"Paused", "\x1b[18~"}),
                         [](const auto& param) { return std::string(param.param.Name); });

}  // namespace

namespace {

// The text screens after `bg`: the sound card's report, still being typed at the show's pace,
// is held while the program is in the background (not typed over the shell's prompt).
TEST(SignalsStop, TextTypedInTheBackgroundWaitsForTheFront) {
  for (const char* stage : {"--headless", "--display"}) {
    std::vector<std::string> args = {stage, "--card", "sb16"};
    if (std::string(stage) == "--display") args.insert(args.begin() + 1, "terminal");
    // Stopped once the report's first mark is on screen: it is typed for some seconds more.
    StopAndContinue r = RunStopAndContinue({.Args = args, .Ready = "\xe2\x96\xa0"});
    ASSERT_TRUE(r.Stopped) << stage;
    EXPECT_FALSE(r.StoppedInTheBackground) << stage;
    EXPECT_EQ(r.ShownInTheBackground, "") << stage << ": written over the shell's prompt";
    EXPECT_EQ(r.ExitCode, 128 + SIGTERM) << stage;
  }
}

// Ended while stopped (`kill %1`, the shell at its prompt): the program never had the terminal
// after the stop, so its exit chain writes nothing there (no colour reset, no line break).
TEST(SignalsStop, AJobEndedWhileStoppedWritesNothingAfterThePrompt) {
  for (const char* stage : {"--headless", "--display"}) {
    std::vector<std::string> args = {stage, "--card", "sb16"};
    if (std::string(stage) == "--display") args.insert(args.begin() + 1, "terminal");
    StopAndContinue r = RunStopAndContinue({.Args = args, .Ready = "\xe2\x96\xa0", .EndWhileStopped = true});
    ASSERT_TRUE(r.Stopped) << stage;
    EXPECT_EQ(r.ShownAtTheEnd, "") << stage;
    EXPECT_EQ(r.ExitCode, 128 + SIGTERM) << stage;
  }
}

}  // namespace
