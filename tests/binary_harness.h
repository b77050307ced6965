// SPDX-License-Identifier: MIT
#pragma once
// Runs the mode13 binary as a user starts it, with a pseudo-terminal as its controlling
// terminal (and as standard input and output unless the setup says otherwise) and standard
// error on a pipe of its own; standard streams can be closed, a pipe, /dev/zero or /dev/full,
// with resource limits, an environment and a working directory of the setup's choosing, and an
// action taken once the output shows a given text (a key typed, a signal sent). A run that does
// not end within TimeoutSeconds counts as a hang.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace harness {

using Clock = std::chrono::steady_clock;

enum class In { Terminal, Closed, Empty, Pipe, Zero };
enum class Out { Terminal, ClosedPipe, Full, Closed };
enum class Err { Pipe, Closed, Terminal };

struct Setup {
  std::vector<std::string> Args = {};
  In Stdin = In::Terminal;
  std::string Piped = {};  // In::Pipe: what standard input holds before it ends
  Out Stdout = Out::Terminal;
  Err Stderr = Err::Pipe;
  // Set in the child (after the defaults TERM=xterm-256color, COLORTERM=truecolor, unless
  // ColourTerminal is false: then the test's own); a value of nullptr unsets the variable.
  std::vector<std::pair<std::string, const char*>> Env = {};
  bool ColourTerminal = true;
  std::vector<std::pair<int, rlim_t>> Limits = {};  // setrlimit in the child
  // Run by root: the child runs as nobody, to whom a file of root's that only its owner may
  // write is read-only as it is to any user.
  bool Unprivileged = false;
  std::string Cwd = {};
  std::string ActOn = {};              // call Act once the terminal or standard error has shown this,
  std::function<bool()> ActWhen = {};  // or once this is true (asked every 50 ms)
  std::function<void(pid_t pid, int terminal)> Act = {};
};

// A run that has not ended by then is stopped and counts as a hang.
constexpr int TimeoutSeconds = 60;
constexpr int HungExitCode = -2;

struct Outcome {
  int ExitCode = -1;
  std::string Terminal;  // what the terminal showed
  std::string Errors;    // standard error
  bool TerminalRestored = false;
  double Seconds = 0;  // from the start to the end of the run
};

// What "the terminal is restored" means for every test that runs the program in one: the
// terminal's modes are those it had before the run (`before` and `after` read from the
// pseudo-terminal), and when the program wrote escape sequences to it (`shown`), the colours
// were reset and the cursor shown again after it was last hidden.
inline bool TerminalRestored(const termios& before, const termios& after, const std::string& shown) {
  if (after.c_lflag != before.c_lflag || after.c_cc[VMIN] != before.c_cc[VMIN]) return false;
  if (shown.find("\x1b[") == std::string::npos) return true;
  size_t hidden = shown.rfind("\x1b[?25l");
  return shown.rfind("\x1b[0m\x1b[?25h") != std::string::npos &&
         shown.find("\x1b[?25h", hidden == std::string::npos ? 0 : hidden + 1) != std::string::npos;
}

inline void StartChild(const Setup& setup, int slave, int input, int output, int errors) {
  setsid();
  ioctl(slave, TIOCSCTTY, 0);
  if (setup.ColourTerminal) {
    setenv("TERM", "xterm-256color", 1);
    setenv("COLORTERM", "truecolor", 1);
  }
  for (const auto& [name, value] : setup.Env) {
    if (value) setenv(name.c_str(), value, 1);
    else unsetenv(name.c_str());
  }
  for (const auto& [resource, value] : setup.Limits) {
    rlimit limit{value, value};
    setrlimit(resource, &limit);
  }
  constexpr uid_t Nobody = 65534;
  if (setup.Unprivileged && geteuid() == 0 &&
      (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0))
    _exit(126);
  if (!setup.Cwd.empty() && chdir(setup.Cwd.c_str()) != 0) _exit(126);
  switch (setup.Stdin) {
    case In::Terminal: dup2(slave, 0); break;
    case In::Closed: close(0); break;
    case In::Empty: dup2(open("/dev/null", O_RDONLY), 0); break;
    case In::Pipe: dup2(input, 0); break;
    case In::Zero: dup2(open("/dev/zero", O_RDONLY), 0); break;
  }
  switch (setup.Stdout) {
    case Out::Terminal: dup2(slave, 1); break;
    case Out::ClosedPipe: dup2(output, 1); break;
    case Out::Full: dup2(open("/dev/full", O_WRONLY), 1); break;
    case Out::Closed: close(1); break;
  }
  if (setup.Stderr == Err::Pipe) dup2(errors, 2);
  else if (setup.Stderr == Err::Terminal) dup2(slave, 2);
  else close(2);
  for (int fd = 3; fd < 64; ++fd) close(fd);
  std::vector<std::string> args = setup.Args;
  std::string binary = MODE13_BINARY;
  std::vector<char*> argv{binary.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(binary.c_str(), argv.data());
  _exit(127);
}

inline Outcome RunBinary(const Setup& setup) {
  Outcome out;
  termios modes{};
  cfmakeraw(&modes);
  modes.c_lflag |= ICANON | ECHO | ISIG;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, &modes, nullptr) != 0) return out;
  tcgetattr(slave, &modes);
  int errors[2], input[2] = {-1, -1}, output[2] = {-1, -1};
  if (pipe(errors) != 0) return out;
  if (setup.Stdin == In::Pipe && pipe(input) != 0) return out;
  if (setup.Stdout == Out::ClosedPipe && pipe(output) != 0) return out;
  if (setup.Stdout == Out::ClosedPipe) close(output[0]);  // nobody will ever read
  signal(SIGPIPE, SIG_IGN);                               // our own writes into the child's input

  const Clock::time_point start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) StartChild(setup, slave, input[0], output[1], errors[1]);
  close(slave);
  close(errors[1]);
  if (input[0] >= 0) {
    close(input[0]);
    if (!setup.Piped.empty()) (void)!write(input[1], setup.Piped.data(), setup.Piped.size());
    close(input[1]);
  }
  if (output[1] >= 0) close(output[1]);

  bool acted = !setup.Act;
  pollfd fds[2] = {{master, POLLIN, 0}, {errors[0], POLLIN, 0}};
  char buffer[4096];
  bool hung = false;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    poll(fds, 2, 50);
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) (i == 0 ? out.Terminal : out.Errors).append(buffer, static_cast<size_t>(n));
      else fds[i].fd = -1;  // end (a pseudo-terminal reads EIO once its other side is closed)
    }
    bool shown = !setup.ActOn.empty() && (out.Terminal.find(setup.ActOn) != std::string::npos ||
                                          out.Errors.find(setup.ActOn) != std::string::npos);
    if (!acted && (shown || (setup.ActWhen && setup.ActWhen()))) {
      acted = true;
      setup.Act(pid, master);
    }
    if (Clock::now() - start > std::chrono::seconds(TimeoutSeconds)) {
      kill(pid, SIGKILL);  // the pseudo-terminal's other side may be held by what it started
      hung = true;
      break;
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  out.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  out.ExitCode = hung ? HungExitCode : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  termios after{};
  tcgetattr(master, &after);  // both sides of a pseudo-terminal share one set of modes
  out.TerminalRestored = TerminalRestored(modes, after, out.Terminal);
  close(master);
  close(errors[0]);
  return out;
}

// A fresh directory of its own for one test, removed at its end.
struct Scratch {
  std::filesystem::path Dir;
  explicit Scratch(const std::string& name) {
    Dir = std::filesystem::temp_directory_path() / ("mode13-" + name + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
  }
  ~Scratch() { std::filesystem::remove_all(Dir); }
  // The names in the directory (or in `under`), sorted.
  std::vector<std::string> Files(const std::filesystem::path& under = {}) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(under.empty() ? Dir : under))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string operator/(const std::string& name) const { return (Dir / name).string(); }
};

// A command run by the shell: its exit code (128 + N after signal N) and its standard output
// and error together.
struct Ran {
  int ExitCode = -1;
  std::string Output;
};

inline Ran Shell(const std::string& command) {
  Ran r;
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.Output.append(buffer, n);
  int status = pclose(pipe);
  r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

inline std::string Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

inline int Lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

}  // namespace harness
