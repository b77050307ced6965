/*
 * Forks and execs the binary with a pseudo-terminal as its controlling terminal, while a thread in
 * the parent drains the master side into a string guarded by a mutex. Callers poll that string or
 * send signals, then call Wait, which reaps the child and fills in the end time and the terminal
 * check. Time limits are measured from one start time, taken just after the fork.
 */
#pragma once
// The program (the built binary) running under a pseudo-terminal of its own, its output
// collected as it comes; and the check that the libraries' chatter never reaches it.

#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/presenter.h"

namespace pty_program {

using host::HostClockNs;

class Program {
 public:
  Program(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env) {
    termios modes{};
    cfmakeraw(&modes);
    // Line editing, echo and signal keys go back on, while output processing stays off, so a "\n"
    // is not turned into "\r\n".
    modes.c_lflag |= ICANON | ECHO | ISIG;
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, &modes, nullptr) != 0) return;
    // Read back from the terminal, so the later comparison uses the modes it really holds.
    tcgetattr(slave, &original_);
    pid_ = fork();
    if (pid_ == 0) {
      // Only a session leader can take a controlling terminal, so this comes before TIOCSCTTY.
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      close(master_);
      for (const auto& [name, value] : env) {
        // An empty value removes the variable from the child's environment.
        if (value.empty()) unsetenv(name.c_str());
        else setenv(name.c_str(), value.c_str(), 1);
      }
      std::vector<std::string> copy = args;
      std::string binary = MODE13_BINARY;
      std::vector<char*> argv{binary.data()};
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(binary.c_str(), argv.data());
      _exit(127);
    }
    // With the parent's copy left open, read() would not fail after the child's exit and the
    // reader would never end.
    close(slave);
    started_ns_ = HostClockNs();
    reader_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buffer, static_cast<size_t>(n));
      }
    });
  }
  ~Program() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    // The join waits for the reader's last read, so master_ must stay open until after it.
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) close(master_);
  }
  bool Started() const { return pid_ > 0; }
  double Seconds() const { return (HostClockNs() - started_ns_) / 1e9; }
  void Signal(int signal_number) { kill(pid_, signal_number); }
  std::string Output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }
  std::string Tail() {
    std::string all = Output();
    return all.size() > 1500 ? all.substr(all.size() - 1500) : all;
  }
  // Waits up to `seconds` for `text` in the output.
  bool AwaitOutput(const std::string& text, double seconds) {
    // The limit counts from the program's start: with 5 passed 4 s in, about 1 s remains.
    while (Seconds() < seconds) {
      if (Output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Waits for the end (killing the program after `seconds`); the exit code, or 128 + signal.
  int Wait(double seconds) {
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Seconds() > seconds) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Keeps the destructor from signalling a pid already reaped, which the system may reuse.
    waited_ = true;
    ended_ns_ = HostClockNs();
    termios after{};
    tcgetattr(master_, &after);  // both ends of a pseudo-terminal share its modes
    restored_ = after.c_lflag == original_.c_lflag && after.c_cc[VMIN] == original_.c_cc[VMIN];
    // A program killed here by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  int64_t EndedNs() const { return ended_ns_; }
  bool TerminalRestored() const { return restored_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  termios original_{};
  int64_t started_ns_ = 0;
  int64_t ended_ns_ = 0;
  bool waited_ = false;
  bool restored_ = false;
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
};

// What must never reach the terminal: the libraries' own chatter.
inline void ExpectNoLibraryNoise(const std::string& output) {
  // One failure per word found, quoting up to 600 characters from 200 before its first occurrence:
  // a match at 500 quotes from 300, one at 50 from 0.
  for (const char* noise : {"ALSA lib", "CRITICAL", "XDG_RUNTIME_DIR", "libGL", "MESA", "jack"})
    if (size_t at = output.find(noise); at != std::string::npos)
      ADD_FAILURE() << noise << " in: " << output.substr(at > 200 ? at - 200 : 0, 600);
}

}  // namespace pty_program
