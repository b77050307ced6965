#pragma once
// Runs the mode13 binary as a user would: in a pseudo-terminal (so raw mode and its restoration
// are real) or with plain pipes, and collects its exit code and output.

#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace run_binary {

struct Result {
  int ExitCode = -1;
  std::string Output;       // what the terminal (or stdout) received
  bool TerminalRestored = true;
};

inline Result UnderPty(const std::vector<std::string>& args) {
  int master = -1;
  int slave = -1;
  termios original{};
  cfmakeraw(&original);
  original.c_lflag |= ICANON | ECHO | ISIG;
  Result result;
  if (openpty(&master, &slave, nullptr, &original, nullptr) != 0) return result;
  tcgetattr(slave, &original);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(master);
    std::vector<char*> argv;
    std::string binary = MODE13_BINARY;
    argv.push_back(binary.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(slave);  // the master reads EOF (EIO) once the child's side is gone
  char buffer[4096];
  for (;;) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    result.Output.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  termios after{};
  tcgetattr(master, &after);  // a pseudo-terminal's two ends share one set of modes
  result.TerminalRestored = after.c_lflag == original.c_lflag && after.c_cc[VMIN] == original.c_cc[VMIN];
  close(master);
  return result;
}

}  // namespace run_binary
