// SPDX-License-Identifier: MIT
#pragma once
// Runs the mode13 binary as a user starts it, with a pseudo-terminal as its controlling
// terminal (and as standard input and output unless the setup says otherwise) and standard
// error on a pipe of its own; standard streams can be closed, a pipe, /dev/zero or /dev/full,
// with resource limits, an environment and a working directory of the setup's choosing, and an
// action taken once the output shows a given text (a key typed, a signal sent). A run that does
// not end within TimeoutSeconds counts as a hang.
//
// Every test that runs the program in a terminal starts it here: `Launch` opens the
// pseudo-terminal (`OpenTerminal`), forks, and the child's side (`StartChild`: its session and
// controlling terminal, its streams, environment and limits, the exec of the binary) runs in
// the child; `Launch::Reap` waits for the end with a hang limit and `Launch::Restored` says
// whether the terminal was left restored (`TerminalRestored`). `RunBinary` is the whole run in
// one call; program_harness.h's `Program` drives a launch step by step; a job-control runner
// with a shell-like parent of its own calls `OpenTerminal` and `StartChild` itself.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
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
enum class Out { Terminal, ClosedPipe, Pipe, Full, Closed };  // Pipe: read by the caller
enum class Err { Pipe, Closed, Terminal, Null };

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
  // The terminal's columns and rows (none: 0 by 0), and whether it starts with flow control on.
  winsize Size = {};
  bool FlowControl = false;
  // The child's session: false, a session of its own whose controlling terminal is the
  // pseudo-terminal; true, a job of the caller's session (the caller being its leader): a
  // process group of its own, given the terminal's foreground.
  bool AsJob = false;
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

// A pseudo-terminal as a user's shell leaves it (cooked, echoing, with signal keys; with
// `flow_control`, also as a terminal starts: Ctrl+S holds the output, Ctrl+Q lets it go on):
// `Modes` are the modes it had before the run.
struct Terminal {
  int Master = -1;
  int Slave = -1;
  termios Modes{};
};

inline bool OpenTerminal(Terminal& terminal, winsize size = {}, bool flow_control = false) {
  termios modes{};
  cfmakeraw(&modes);
  modes.c_lflag |= ICANON | ECHO | ISIG;
  if (flow_control) {
    modes.c_iflag |= IXON;
    modes.c_cc[VSTOP] = 0x13;
    modes.c_cc[VSTART] = 0x11;
  }
  if (openpty(&terminal.Master, &terminal.Slave, nullptr, &modes, &size) != 0) return false;
  tcgetattr(terminal.Slave, &terminal.Modes);
  return true;
}

// The child's side of every run, from the fork to the exec of the binary: `slave` is the
// pseudo-terminal, `input`, `output` and `errors` the child's ends of the pipes the setup asks
// for (else -1).
[[noreturn]] inline void StartChild(const Setup& setup, int slave, int input, int output, int errors) {
  if (setup.AsJob) {
    setpgid(0, 0);
    tcsetpgrp(slave, getpid());
    signal(SIGTTOU, SIG_DFL);  // the leader ignores it
  } else {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
  }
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
    case Out::ClosedPipe:
    case Out::Pipe: dup2(output, 1); break;
    case Out::Full: dup2(open("/dev/full", O_WRONLY), 1); break;
    case Out::Closed: close(1); break;
  }
  switch (setup.Stderr) {
    case Err::Pipe: dup2(errors, 2); break;
    case Err::Terminal: dup2(slave, 2); break;
    case Err::Null: dup2(open("/dev/null", O_WRONLY), 2); break;
    case Err::Closed: close(2); break;
  }
  for (int fd = 3; fd < 64; ++fd) close(fd);
  std::vector<std::string> args = setup.Args;
  std::string binary = MODE13_BINARY;
  std::vector<char*> argv{binary.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(binary.c_str(), argv.data());
  _exit(127);
}

// The binary started in a pseudo-terminal of its own as the setup says (its Args, streams,
// environment, limits, Size; not its ActOn or Act, which are RunBinary's): the caller reads
// `Master()` (and `Errors()`, `Output()` for the pipes it asked for), then reaps the child.
// A child not reaped by the end is killed and reaped then.
class Launch {
 public:
  explicit Launch(const Setup& setup) {
    if (!OpenTerminal(terminal_, setup.Size, setup.FlowControl)) return;
    int errors[2] = {-1, -1}, input[2] = {-1, -1}, output[2] = {-1, -1};
    if (setup.Stderr == Err::Pipe && pipe(errors) != 0) return;
    if (setup.Stdin == In::Pipe && pipe(input) != 0) return;
    bool piped = setup.Stdout == Out::ClosedPipe || setup.Stdout == Out::Pipe;
    if (piped && pipe(output) != 0) return;
    if (setup.Stdout == Out::ClosedPipe) {
      close(output[0]);  // nobody will ever read
      output[0] = -1;
    }
    start_ = Clock::now();
    pid_ = fork();
    if (pid_ == 0) StartChild(setup, terminal_.Slave, input[0], output[1], errors[1]);
    close(terminal_.Slave);
    terminal_.Slave = -1;
    if (errors[1] >= 0) close(errors[1]);
    errors_ = errors[0];
    if (input[0] >= 0) {
      close(input[0]);
      if (!setup.Piped.empty()) (void)!write(input[1], setup.Piped.data(), setup.Piped.size());
      close(input[1]);
    }
    if (output[1] >= 0) close(output[1]);
    output_ = output[0];
  }
  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;
  ~Launch() {
    if (pid_ > 0 && !reaped_) Reap(Clock::now());
    for (int fd : {terminal_.Master, errors_, output_})
      if (fd >= 0) close(fd);
  }

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  int Master() const { return terminal_.Master; }
  int Errors() const { return errors_; }  // Err::Pipe: standard error's reading end
  int Output() const { return output_; }  // Out::Pipe: standard output's reading end
  Clock::time_point Start() const { return start_; }
  const termios& ModesBefore() const { return terminal_.Modes; }  // the terminal's, before the run

  struct Ended {
    int ExitCode = -1;  // or 128 + the signal that ended it
    bool Hung = false;  // still running at `give_up`: killed
  };
  // Waits for the end until `give_up`, then kills the child (SIGKILL) and waits for that.
  Ended Reap(Clock::time_point give_up) {
    Ended ended;
    while (!Reaped(ended.ExitCode)) {
      if (Clock::now() >= give_up) {
        kill(pid_, SIGKILL);  // the pseudo-terminal's other side may be held by what it started
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        exit_code_ = ExitCodeOf(status);
        ended = {exit_code_, true};
        break;
      }
      usleep(2'000);
    }
    return ended;
  }
  // Whether the child has ended, reaping it then (its exit code into `exit_code`); never waits.
  bool Reaped(int& exit_code) {
    int status = 0;
    if (pid_ > 0 && !reaped_ && waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      exit_code_ = ExitCodeOf(status);
    }
    if (reaped_) exit_code = exit_code_;
    return reaped_;
  }
  // Whether the terminal is as it was before the run, `shown` being what it showed.
  bool Restored(const std::string& shown) const {
    termios after{};
    tcgetattr(terminal_.Master, &after);  // both sides of a pseudo-terminal share one set of modes
    return TerminalRestored(terminal_.Modes, after, shown);
  }

 private:
  static int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

  Terminal terminal_;
  int errors_ = -1;
  int output_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int exit_code_ = -1;
  Clock::time_point start_ = Clock::now();
};

inline Outcome RunBinary(const Setup& setup) {
  Outcome out;
  signal(SIGPIPE, SIG_IGN);  // our own writes into the child's input
  Launch run(setup);
  if (!run.Started()) return out;
  const Clock::time_point start = run.Start();
  const pid_t pid = run.Pid();

  bool acted = !setup.Act;
  pollfd fds[2] = {{run.Master(), POLLIN, 0}, {run.Errors(), POLLIN, 0}};
  char buffer[4096];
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
      setup.Act(pid, run.Master());
    }
    if (Clock::now() - start > std::chrono::seconds(TimeoutSeconds)) break;
  }
  Launch::Ended ended = run.Reap(start + std::chrono::seconds(TimeoutSeconds));
  out.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  out.ExitCode = ended.Hung ? HungExitCode : ended.ExitCode;
  out.TerminalRestored = run.Restored(out.Terminal);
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

// The short form of RunBinary, for the tests that need no more: the binary run as a user would
// in a terminal of the test's own environment, standard error on that terminal too; its exit
// code, what the terminal showed and whether the run left it restored.
namespace run_binary {

struct Result {
  int ExitCode = -1;
  std::string Output;  // what the terminal received
  bool TerminalRestored = true;
};

inline Result UnderPty(const std::vector<std::string>& args) {
  harness::Outcome run = harness::RunBinary({.Args = args, .Stderr = harness::Err::Terminal, .ColourTerminal = false});
  return {run.ExitCode, run.Terminal, run.TerminalRestored};
}

}  // namespace run_binary
