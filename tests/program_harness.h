// SPDX-License-Identifier: MIT
#pragma once
// The program as a user runs it, for the tests of whole runs: in a pseudo-terminal of its own
// (optionally of a given size, its standard output optionally into a pipe), and an X server of
// our own (Xvfb) whose screen the test can read.

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "binary_harness.h"
#include "devices/presenter.h"

// Last, and without its None, which is a name of ours too.
#include <X11/Xlib.h>
#undef None

namespace program_harness {

// The program running under a pseudo-terminal of its own, its output collected as it comes.
class Program {
 public:
  // `size`: the terminal's columns and rows; `stdout_to_pipe`: standard output (only) goes into
  // a pipe whose bytes are collected with the terminal's.
  Program(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
          winsize size = {25, 80, 0, 0}, bool stdout_to_pipe = false)
      : launch_(SetupOf(args, env, size, stdout_to_pipe)) {
    if (!launch_.Started()) return;
    started_ns_ = host::HostClockNs();
    reader_ = std::thread([this] {
      Collect(launch_.Master());
      terminal_closed_ = true;
    });
    if (stdout_to_pipe) pipe_reader_ = std::thread([this] { Collect(launch_.Output()); });
  }
  ~Program() {
    if (launch_.Started() && !waited_) launch_.Reap(harness::Clock::now());  // killed at once
    if (reader_.joinable()) reader_.join();
    if (pipe_reader_.joinable()) pipe_reader_.join();
  }
  bool Started() const { return launch_.Started(); }
  double Seconds() const { return (host::HostClockNs() - started_ns_) / 1e9; }
  void Signal(int signal_number) { kill(launch_.Pid(), signal_number); }
  // Not ended yet (a process that has ended but is not yet waited for is a zombie: 'Z').
  bool Running() const {
    std::ifstream stat("/proc/" + std::to_string(launch_.Pid()) + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state;
    return stat && state != "Z";
  }
  // Gives the terminal a new size (the program gets SIGWINCH).
  void Resize(winsize size) { ioctl(launch_.Master(), TIOCSWINSZ, &size); }
  // Types into the terminal.
  void Type(const std::string& bytes) {
    ssize_t ignored = write(launch_.Master(), bytes.data(), bytes.size());
    (void)ignored;
  }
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
    while (Seconds() < seconds) {
      if (Output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Waits for the end (killing the program after `seconds`); the exit code, or 128 + signal.
  int Wait(double seconds) {
    const auto left = std::chrono::duration<double>(seconds - Seconds());
    harness::Launch::Ended ended =
        launch_.Reap(harness::Clock::now() + std::chrono::duration_cast<harness::Clock::duration>(left));
    waited_ = true;
    ended_ns_ = host::HostClockNs();
    // The terminal's last bytes: its reader ends once nothing holds the terminal any more.
    for (int i = 0; i < 500 && !terminal_closed_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    restored_ = launch_.Restored(Output());
    return ended.ExitCode;
  }
  int64_t EndedNs() const { return ended_ns_; }
  bool TerminalRestored() const { return restored_; }

 private:
  static harness::Setup SetupOf(const std::vector<std::string>& args,
                                const std::vector<std::pair<std::string, std::string>>& env, winsize size,
                                bool stdout_to_pipe) {
    harness::Setup setup{.Args = args,
                         .Stdout = stdout_to_pipe ? harness::Out::Pipe : harness::Out::Terminal,
                         .Stderr = harness::Err::Terminal,
                         .ColourTerminal = false,
                         .Size = size};
    for (const auto& [name, value] : env) setup.Env.emplace_back(name, value.empty() ? nullptr : value.c_str());
    return setup;
  }

  void Collect(int fd) {
    char buffer[4096];
    for (;;) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(mutex_);
      output_.append(buffer, static_cast<size_t>(n));
    }
  }

  harness::Launch launch_;
  std::thread pipe_reader_;
  int64_t started_ns_ = 0;
  int64_t ended_ns_ = 0;
  bool waited_ = false;
  bool restored_ = false;
  std::atomic<bool> terminal_closed_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
};

// What must never reach the terminal: the libraries' own chatter.
inline void ExpectNoLibraryNoise(const std::string& output) {
  for (const char* noise : {"ALSA lib", "CRITICAL", "XDG_RUNTIME_DIR", "libGL", "MESA", "jack"})
    if (size_t at = output.find(noise); at != std::string::npos)
      ADD_FAILURE() << noise << " in: " << output.substr(at > 200 ? at - 200 : 0, 600);
}

// Starts Xvfb with `arguments` (and -displayfd): its process, or -1; `display` (":N") once it
// says it is ready, within 20 s, else empty. Its standard streams go to /dev/null, and it ends
// with the test, however the test ends (a time limit's kill too).
inline pid_t StartXvfb(const std::vector<std::string>& arguments, std::string& display) {
  display.clear();
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t test = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != test) _exit(127);
    close(fds[0]);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0), dup2(devnull, 1), dup2(devnull, 2);
    std::vector<std::string> words = {"Xvfb"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    words.insert(words.end(), {"-displayfd", std::to_string(fds[1])});
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  close(fds[1]);
  // Xvfb writes the number and its newline apart: the pipe is read up to the newline, or the
  // newline's write can find it closed already, and the server then ends itself.
  const int64_t give_up = host::HostClockNs() + 20'000'000'000;
  std::string said;
  pollfd p{fds[0], POLLIN, 0};
  for (char c = 0; pid > 0 && c != '\n';) {
    int left_ms = static_cast<int>((give_up - host::HostClockNs()) / 1'000'000);
    if (left_ms <= 0 || poll(&p, 1, left_ms) <= 0 || read(fds[0], &c, 1) != 1) {
      said.clear();
      break;
    }
    if (c != '\n') said += c;
  }
  close(fds[0]);
  if (!said.empty()) display = ":" + said;
  return pid;
}

inline bool Answers(const std::string& display_name, double seconds);

// An X server of our own, its screen readable as a file.
class XServer {
 public:
  // Xvfb left to choose a free display (-displayfd alone) races with the others the suite
  // starts side by side: two may take the same one. Each server here gets a display of its own
  // from the test's process id instead; one that is taken, or that has not answered a
  // connection of ours within 10 s of saying it is ready, is ended and the next one tried, three
  // times at most.
  XServer(int width, int height)
      : dir_(std::filesystem::temp_directory_path() / ("mode13-xvfb-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(dir_);
    for (int attempt = 0; attempt < 3 && display_.empty(); ++attempt) {
      Start(width, height, 1000 + (static_cast<int>(getpid()) * 3 + attempt) % 30000);
      if (!display_.empty() && !Answers(display_, 10)) {
        display_.clear();
        Stop();
      }
    }
  }
  ~XServer() {
    Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& Display() const { return display_; }
  // Ends the server (its clients lose their display).
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  // The screen's pixels as 0xRRGGBB, row-major: read again (for up to 10 s) while the file
  // does not hold a whole screen yet; empty if it never does.
  std::vector<uint32_t> Screen(int& width, int& height) const {
    const int64_t give_up = host::HostClockNs() + 10'000'000'000;
    std::vector<uint32_t> pixels = ReadScreen(width, height);
    while (pixels.empty() && host::HostClockNs() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      pixels = ReadScreen(width, height);
    }
    return pixels;
  }

 private:
  std::vector<uint32_t> ReadScreen(int& width, int& height) const {
    width = height = 0;
    std::ifstream f(dir_ / "Xvfb_screen0", std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), {});
    std::vector<uint32_t> pixels;
    auto field = [&](int i) {
      size_t at = size_t(i) * 4;
      return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
    };
    if (b.size() < 100) return pixels;
    // The XWD header: its size, then width (4), height (5), bits per pixel (11), bytes per
    // line (12) and the number of colours (19), each 32-bit big-endian; 12 bytes a colour.
    uint32_t data = field(0) + field(19) * 12;
    width = static_cast<int>(field(4));
    height = static_cast<int>(field(5));
    uint32_t line = field(12);
    if (field(11) != 32 || b.size() < data + size_t(line) * size_t(height)) {
      width = height = 0;
      return pixels;
    }
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = &b[data + size_t(y) * line + size_t(x) * 4];  // B, G, R, unused
        pixels.push_back(uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
      }
    return pixels;
  }

  // Starts Xvfb on display `number`: display_ is set once it says it is ready (within 20 s).
  void Start(int width, int height, int number) {
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_ = StartXvfb(
        {":" + std::to_string(number), "-screen", "0", screen, "-nolisten", "tcp", "-fbdir", dir_.string(), "-noreset"},
        display_);
    if (display_.empty()) Stop();
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::string display_;
};

// Whether a client can connect to the X server of `display_name`, trying for up to `seconds`.
inline bool Answers(const std::string& display_name, double seconds) {
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!x11) return false;
  auto open_display = reinterpret_cast<Display* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
  auto close_display = reinterpret_cast<int (*)(Display*)>(dlsym(x11, "XCloseDisplay"));
  const int64_t give_up = host::HostClockNs() + static_cast<int64_t>(seconds * 1e9);
  bool answered = false;
  while (open_display && close_display && !answered) {
    if (Display* d = open_display(display_name.c_str())) {
      close_display(d);
      answered = true;
    } else if (host::HostClockNs() > give_up) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  dlclose(x11);
  return answered;
}

// Asks every top-level window of the display to close, as a window manager does.
inline bool CloseWindows(const std::string& display_name) {
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!x11) return false;
  auto open_display = reinterpret_cast<Display* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
  auto intern = reinterpret_cast<Atom (*)(Display*, const char*, Bool)>(dlsym(x11, "XInternAtom"));
  auto tree =
      reinterpret_cast<Status (*)(Display*, Window, Window*, Window*, Window**, unsigned*)>(dlsym(x11, "XQueryTree"));
  auto send = reinterpret_cast<Status (*)(Display*, Window, Bool, long, XEvent*)>(dlsym(x11, "XSendEvent"));
  auto flush = reinterpret_cast<int (*)(Display*)>(dlsym(x11, "XFlush"));
  auto release = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XFree"));
  auto close_display = reinterpret_cast<int (*)(Display*)>(dlsym(x11, "XCloseDisplay"));
  Display* d = open_display ? open_display(display_name.c_str()) : nullptr;
  bool sent = false;
  if (d) {
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned count = 0;
    Atom protocols = intern(d, "WM_PROTOCOLS", False);
    Atom close_atom = intern(d, "WM_DELETE_WINDOW", False);
    if (tree(d, root, &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = children[i];
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(close_atom);
        event.xclient.data.l[1] = CurrentTime;
        sent = send(d, children[i], False, NoEventMask, &event) || sent;
      }
      if (children) release(children);
    }
    flush(d);
    close_display(d);
  }
  dlclose(x11);
  return sent;
}

}  // namespace program_harness
