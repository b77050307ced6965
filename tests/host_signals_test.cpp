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
#include <string>
#include <thread>
#include <vector>

#include "binary_harness.h"
#include "host/output_file.h"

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
  EXPECT_EQ(r.Errors, "");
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
    Outcome r = RunBinary({.Args = {"--record", target, "--card", "none"},
                           .ActWhen = [&] {
                             return host::TemporariesOf(target).size() == 2 && ProcessesMentioning(dir.string(), "ffmpeg") > 0;
                           },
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
// an orphaned group). Stops it, looks at the terminal, continues it, looks again, ends it.
struct StopAndContinue {
  bool Stopped = false;
  termios WhileStopped{};
  termios AfterContinue{};
  int ExitCode = -1;
};

StopAndContinue RunStopAndContinue() {
  StopAndContinue result;
  int master = -1, slave = -1;
  termios modes{};
  cfmakeraw(&modes);
  modes.c_lflag |= ICANON | ECHO | ISIG;
  if (openpty(&master, &slave, nullptr, &modes, nullptr) != 0) return result;
  int report[2];
  if (pipe(report) != 0) return result;
  pid_t leader = fork();
  if (leader == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    signal(SIGTTOU, SIG_IGN);
    pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      tcsetpgrp(slave, getpid());
      signal(SIGTTOU, SIG_DFL);
      dup2(slave, 0);
      dup2(slave, 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      for (int fd = 3; fd < 64; ++fd) close(fd);
      setenv("TERM", "xterm-256color", 1);
      execl(MODE13_BINARY, MODE13_BINARY, "--headless", "--card", "none", static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(job, job);
    (void)!write(report[1], &job, sizeof job);
    int status = 0;
    while (waitpid(job, &status, WUNTRACED) == job && WIFSTOPPED(status)) {
      char stopped = 's';
      (void)!write(report[1], &stopped, 1);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  close(slave);
  close(report[1]);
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
  for (int i = 0; i < 100 && shown.find("You'll get no tunes") == std::string::npos; ++i) read_for(50);
  kill(job, SIGTSTP);
  char stopped = 0;
  result.Stopped = read(report[0], &stopped, 1) == 1;
  tcgetattr(master, &result.WhileStopped);
  kill(job, SIGCONT);
  read_for(300);
  tcgetattr(master, &result.AfterContinue);
  kill(job, SIGTERM);
  read_for(100);
  int status = 0;
  waitpid(leader, &status, 0);
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  close(master);
  close(report[0]);
  return result;
}

TEST(SignalsStop, GiveTheTerminalBackAndTheContinueTakesRawModeAgain) {
  StopAndContinue r = RunStopAndContinue();
  ASSERT_TRUE(r.Stopped);
  EXPECT_TRUE(r.WhileStopped.c_lflag & ICANON) << "cooked while stopped";
  EXPECT_TRUE(r.WhileStopped.c_lflag & ECHO);
  EXPECT_FALSE(r.AfterContinue.c_lflag & ICANON) << "raw again after the continue";
  EXPECT_FALSE(r.AfterContinue.c_lflag & ECHO);
  EXPECT_EQ(r.AfterContinue.c_cc[VMIN], 1);
  EXPECT_EQ(r.ExitCode, 128 + SIGTERM);
}

}  // namespace
