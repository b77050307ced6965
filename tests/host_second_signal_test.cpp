// The second terminating signal. The first asks the program to end through its exit chain; when
// something holds that up (a library call that does not return), a second one ends the process
// at once from its handler: the terminal back in its modes, colours reset and cursor shown, the
// file being written removed, and the exit code of the first signal.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "host/signals.h"
#include "host/terminal.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Case {
  const char* Name;
  int First;
  int Second;
};

class SecondSignal : public ::testing::TestWithParam<Case> {};

TEST_P(SecondSignal, EndsAtOnceWithTheTerminalRestoredAndTheTemporaryRemoved) {
  const fs::path temporary = fs::path(::testing::TempDir()) / ("mode13-second-signal-" + std::to_string(getpid()));
  std::ofstream(temporary) << "half written";
  termios modes{};
  cfmakeraw(&modes);
  modes.c_lflag |= ICANON | ECHO | ISIG;
  modes.c_oflag |= OPOST | ONLCR;
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, &modes, nullptr), 0);
  termios original{};
  tcgetattr(slave, &original);

  pid_t child = fork();
  if (child == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    close(master);
    setenv("TERM", "xterm-256color", 1);
    host::InstallSignalHandlers();
    host::EnterRawMode();
    const std::string name = temporary.string();
    host::RegisterTemporary(name);
    (void)!write(1, "ready\n", 6);
    for (;;) pause();  // held up: the exit chain never gets its turn
  }
  close(slave);
  std::string shown;
  auto read_until = [&](auto done, double seconds) {
    const auto give_up = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && Clock::now() < give_up) {
      pollfd p{master, POLLIN, 0};
      char buffer[512];
      if (poll(&p, 1, 20) > 0) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) shown.append(buffer, size_t(n));
      }
    }
    return done();
  };
  ASSERT_TRUE(read_until([&] { return shown.find("ready") != std::string::npos; }, 30));
  termios raw{};
  tcgetattr(master, &raw);
  EXPECT_FALSE(raw.c_lflag & ICANON) << "not in raw mode to begin with";

  kill(child, GetParam().First);
  int status = 0;
  // The first only asks: the process is still there, the file too.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "the first signal ended the process by itself";
  EXPECT_TRUE(fs::exists(temporary));

  const size_t before = shown.size();
  kill(child, GetParam().Second);
  pid_t ended = 0;
  read_until([&] { return (ended = waitpid(child, &status, WNOHANG)) != 0; }, 30);
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the second signal did not end the process";
  }
  read_until([] { return false; }, 0.1);  // what is left in the terminal
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 128 + GetParam().First);
  termios after{};
  tcgetattr(master, &after);
  EXPECT_EQ(after.c_lflag, original.c_lflag) << "the terminal's modes not restored";
  EXPECT_EQ(after.c_cc[VMIN], original.c_cc[VMIN]);
  const std::string end = shown.substr(before);
  EXPECT_NE(end.find("\x1b[0m"), std::string::npos) << "colours not reset";
  EXPECT_NE(end.find("\x1b[?25h"), std::string::npos) << "cursor not shown";
  EXPECT_FALSE(fs::exists(temporary)) << "the temporary left behind";
  close(master);
  fs::remove(temporary);
}

INSTANTIATE_TEST_SUITE_P(Signals, SecondSignal,
                         ::testing::Values(Case{"TermThenInterrupt", SIGTERM, SIGINT},
                                           Case{"InterruptTwice", SIGINT, SIGINT},
                                           Case{"HangupThenTerm", SIGHUP, SIGTERM}),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.Name); });

}  // namespace
