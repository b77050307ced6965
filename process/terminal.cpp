// SPDX-License-Identifier: MIT
#include "process/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pc/machine.h"
#include "process/cp437.h"
#include "process/failure.h"
#include "process/signals.h"

namespace host {

namespace {

struct TerminalState {
  volatile sig_atomic_t Raw = 0;     // raw mode is in force
  volatile sig_atomic_t Wanted = 0;  // raw mode is wanted (it comes back after a stop)
  volatile sig_atomic_t CursorHidden = 0;
  volatile sig_atomic_t Resumes = 0;  // times the terminal came back from a stop
  volatile sig_atomic_t Escapes = 0;  // standard output takes escape sequences
  termios Saved{};
  termios RawModes{};
};
TerminalState g_terminal;
// The terminal was given back (a stop, or a start in the background) and is not taken again
// yet: `fg` after `bg` sends no continue, so the keyboard and the terminal display look for it.
std::atomic<bool> g_away{false};
std::atomic<bool> g_continued{false};  // continued since the terminal was given back
std::atomic<const char*> g_leave_screen{nullptr};
std::atomic<const char*> g_enter_screen{nullptr};

// What the program may have changed on screen that must not outlive it.
constexpr char ResetSequence[] = "\x1b[0m\x1b[?25h";
constexpr char HideCursor[] = "\x1b[?25l";

// Standard output opened a second time, non-blocking, when it is a terminal or a pipe: a write
// into it never blocks, so that a terminal held still (a reader that stopped, flow control) can
// hold the program up only while it is not ending. -1 until made; standard output itself when it
// cannot be (a regular file, whose writes do not wait for anybody).
std::atomic<int> g_output{-1};

// Once the program is ending, a terminal that takes nothing for this long is given up: the rest
// of that text and of every later one is dropped (a reader that is merely slow, taking some of it
// meanwhile, is waited for).
constexpr int EndingWriteDeadlineMs = 2000;
// A terminal given up once is not waited for again.
std::atomic<bool> g_output_given_up{false};

// A stop (Ctrl+Z) against the writes made in front only: a thread that found the program in
// front and has yet to write must not be stopped between the look and the write, for after a
// continue in the background (`bg`) it would write over the shell's screen. So such a write is
// made inside a window (SIGTSTP held off on its thread, g_front_writes counting it), and the
// stop's handler, on another thread, first closes the way in (g_stopping) and waits for every
// open window to close before it changes the terminal and stops; a write that finds the way
// closed waits for the stop to be over and looks again.
std::atomic<int> g_front_writes{0};
std::atomic<bool> g_stopping{false};
constexpr int StopWaitsForWritesMs = 200;  // a write that takes nothing for this long is not waited for

// `ending`: the program is on its way out, and a terminal that takes nothing is given up soon.
void WriteOut(const char* text, size_t bytes, bool ending) {
  int fd = g_output.load();
  WriteWithoutBlocking(fd >= 0 ? fd : STDOUT_FILENO, text, bytes, ending);
}

void WriteOwnScreen(const std::atomic<const char*>& sequence, bool ending) {
  if (const char* s = sequence.load()) WriteOut(s, std::strlen(s), ending);
}

// The 16 text colours (CGA order: blue in bit 0, red in bit 2), as RGB.
constexpr uint8_t TextRgb[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// The ANSI number of a text colour: ANSI has red in bit 0 and blue in bit 2.
int AnsiColour(int cga) { return ((cga & 1) << 2) | (cga & 2) | ((cga & 4) >> 2); }

std::string Rgb(const char* prefix, const uint8_t* rgb) {
  return std::string("\x1b[") + prefix + ";2;" + std::to_string(rgb[0]) + ";" + std::to_string(rgb[1]) + ";" +
         std::to_string(rgb[2]) + "m";
}

bool NotEmpty(const char* s) { return s && *s; }

// The program runs in the background of the terminal on `fd` (a job after `bg`, or started with
// &): changing its modes would stop the program (SIGTTOU) and writing over the screen would
// spoil the shell's. Not so when `fd` is no terminal at all. Signal-safe.
bool Background(int fd) {
  pid_t foreground = tcgetpgrp(fd);
  return foreground > 0 && foreground != getpgrp();
}

// Sets the terminal's modes even from the background (where only putting them back is done):
// SIGTTOU is held off meanwhile, so that it does not stop the program. Signal-safe.
bool SetModes(const termios& modes) {
  sigset_t ttou, saved;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &saved);
  bool ok = tcsetattr(STDIN_FILENO, TCSANOW, &modes) == 0;
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  return ok;
}

}  // namespace

TerminalCaps CapsFor(bool is_terminal, const char* term, const char* no_color, const char* colorterm) {
  TerminalCaps caps;
  caps.Escapes = is_terminal && NotEmpty(term) && std::strcmp(term, "dumb") != 0;
  if (!caps.Escapes || NotEmpty(no_color)) return caps;
  bool exact = colorterm && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0);
  caps.Colours = exact ? TerminalColours::Exact : TerminalColours::Sixteen;
  return caps;
}

TerminalCaps CapsOf(int fd) {
  return CapsFor(isatty(fd), std::getenv("TERM"), std::getenv("NO_COLOR"), std::getenv("COLORTERM"));
}

std::string AttributeSequence(uint8_t attribute, TerminalColours colours) {
  int fg = attribute & 0x0F;
  int bg = (attribute >> 4) & 0x07;
  switch (colours) {
    case TerminalColours::None: return "";
    case TerminalColours::Sixteen:
      return "\x1b[" + std::to_string((fg < 8 ? 30 : 90) + AnsiColour(fg & 7)) + ";" +
             std::to_string(bg ? 40 + AnsiColour(bg) : 49) + "m";
    case TerminalColours::Exact:
      return Rgb("38", TextRgb[fg]) + (bg ? Rgb("48", TextRgb[bg]) : std::string("\x1b[49m"));
  }
  return "";
}

void EnterRawMode() {
  OutputDescriptor();  // made now, for the ways out that run in a signal handler
  g_terminal.Escapes = CapsOf(STDOUT_FILENO).Escapes;
  if (g_terminal.Raw || !isatty(STDIN_FILENO)) return;
  if (tcgetattr(STDIN_FILENO, &g_terminal.Saved) != 0) return;
  termios raw = g_terminal.Saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));  // ISIG stays: Ctrl+C is SIGINT, Ctrl+Z a stop
  // No flow control: Ctrl+S and Ctrl+Q are keys like any other, and never stop the output.
  raw.c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF));
  // A read returns once a byte has come, never empty-handed: the keyboard looks (poll) before it
  // reads, and an empty read is the end of input only.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_terminal.RawModes = raw;
  g_terminal.Wanted = 1;
  // Started in the background: raw mode comes when the program is brought to the front.
  if (Background(STDIN_FILENO)) {
    g_continued.store(true);
    g_away.store(true);
  }
  if (Background(STDIN_FILENO) || tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
  g_terminal.Raw = 1;
}

void RestoreTerminal() {
  g_terminal.Wanted = 0;
  if (!g_terminal.Raw) return;
  SetModes(g_terminal.Saved);
  g_terminal.Raw = 0;
}

void RestoreTerminalNow() {
  RestoreTerminal();
  // In the background the program never changed the screen: nothing to put back there.
  if (g_terminal.Escapes && isatty(STDOUT_FILENO) && !Background(STDOUT_FILENO)) {
    WriteOwnScreen(g_leave_screen, true);
    WriteOut(ResetSequence, sizeof ResetSequence - 1, true);
    WriteOut("\r\n", 2, true);
  }
}

void SuspendTerminal() {
  // No write made in front only goes out from here until the stop is over.
  g_stopping.store(true);
  for (int waited_us = 0; g_front_writes.load() > 0 && waited_us < StopWaitsForWritesMs * 1000; waited_us += 100) {
    timespec pause{0, 100'000};
    nanosleep(&pause, nullptr);
  }
  if (g_terminal.Raw) SetModes(g_terminal.Saved);
  g_terminal.Raw = 0;
  g_continued.store(false);
  g_away.store(true);
  if (Background(STDOUT_FILENO)) return;  // the screen is the shell's
  WriteOwnScreen(g_leave_screen, false);
  if (g_terminal.Escapes) WriteOut(ResetSequence, sizeof ResetSequence - 1, false);
}

void StopOver() { g_stopping.store(false); }

void ResumeTerminal() {
  g_continued.store(true);
  TakeTerminalBackInFront();
}

void TakeTerminalBackInFront() {
  // Continued in the background (`bg`): the terminal stays the shell's until the program is in
  // the foreground (`fg`). Before the continue the stop may not have happened yet.
  if (!g_continued.load() || !g_away.load() || Background(STDIN_FILENO) || Background(STDOUT_FILENO)) return;
  if (!g_away.exchange(false)) return;  // taken back meanwhile (a continue and a look at once)
  if (g_terminal.Wanted && !g_terminal.Raw && tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal.RawModes) == 0)
    g_terminal.Raw = 1;
  if (g_terminal.Escapes && g_terminal.CursorHidden) WriteOut(HideCursor, sizeof HideCursor - 1, false);
  WriteOwnScreen(g_enter_screen, false);
  g_terminal.Resumes = g_terminal.Resumes + 1;
}

void SetTerminalOwnScreen(const char* leave, const char* enter) {
  g_enter_screen.store(enter);
  g_leave_screen.store(leave);
}

bool InBackground(int fd) { return Background(fd); }

int OutputDescriptor() {
  int made = g_output.load();
  if (made >= 0) return made;
  int fd = STDOUT_FILENO;
  struct stat st {};
  if (fstat(STDOUT_FILENO, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    char name[256];
    int twin = -1;
    if (isatty(STDOUT_FILENO) && ttyname_r(STDOUT_FILENO, name, sizeof name) == 0)
      twin = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (twin < 0) twin = open("/proc/self/fd/1", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Only a twin of the very same file: a name that now means another would get the text.
    struct stat twin_st {};
    if (twin >= 0 && fstat(twin, &twin_st) == 0 && twin_st.st_dev == st.st_dev && twin_st.st_ino == st.st_ino &&
        twin_st.st_rdev == st.st_rdev)
      fd = twin;
    else if (twin >= 0) close(twin);
  }
  int none = -1;
  if (!g_output.compare_exchange_strong(none, fd) && fd != STDOUT_FILENO) close(fd);
  return g_output.load();
}

bool WriteWithoutBlocking(int fd, const void* data, size_t bytes, bool ending, bool in_front_only, size_t* written) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  int waited_ms = 0;
  struct Report {
    size_t& Done;
    size_t* Written;
    ~Report() {
      if (Written) *Written = Done;
    }
  } report{done, written};
  while (done < bytes) {
    ssize_t n = -1;
    if (in_front_only) {
      sigset_t stop, saved;
      sigemptyset(&stop);
      sigaddset(&stop, SIGTSTP);
      pthread_sigmask(SIG_BLOCK, &stop, &saved);
      g_front_writes.fetch_add(1);
      const bool stopping = g_stopping.load();
      const bool background = !stopping && Background(fd);  // stopped and sent to the background meanwhile
      if (!stopping && !background) n = write(fd, p + done, bytes - done);
      const int write_errno = errno;
      g_front_writes.fetch_sub(1);
      pthread_sigmask(SIG_SETMASK, &saved, nullptr);
      errno = write_errno;
      if (background) {
        errno = ESRCH;
        return false;
      }
      if (stopping) {  // a stop under way: once it is over, in front or not is looked at again
        poll(nullptr, 0, 5);
        continue;
      }
    } else {
      n = write(fd, p + done, bytes - done);
    }
    if (n > 0) {
      done += static_cast<size_t>(n);
      waited_ms = 0;
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      const bool leaving = ending || PendingSignal();
      if (leaving && (waited_ms >= EndingWriteDeadlineMs || g_output_given_up.load())) {
        g_output_given_up.store(true);
        errno = ETIMEDOUT;
        return false;
      }
      pollfd writable{fd, POLLOUT, 0};
      if (poll(&writable, 1, 50) <= 0 && leaving) waited_ms += 50;  // 50 ms with nothing taken
      continue;
    }
    if (n == 0) errno = EIO;
    return false;
  }
  return true;
}

int TerminalResumes() { return g_terminal.Resumes; }

Input ReadStdinBytes(std::vector<uint8_t>& bytes, size_t max_bytes) {
  TakeTerminalBackInFront();  // brought to the front by `fg` after `bg`, which sends no continue
  // In the background a read of the terminal stops the program (SIGTTIN) when it holds input
  // (keys typed before the stop, given to the line as the terminal went back to its own modes):
  // the keys wait for the front.
  if (Background(STDIN_FILENO)) return Input::Idle;
  pollfd in{STDIN_FILENO, POLLIN, 0};
  int ready = poll(&in, 1, 0);
  if (ready < 0) return errno == EINTR ? Input::Idle : Input::Ended;
  if (ready == 0) return Input::Idle;
  if (in.revents & POLLNVAL) return Input::Ended;  // closed
  // Readable, or at its end (a hang-up, an error): the read tells which, without waiting.
  uint8_t buffer[256];
  ssize_t n = read(STDIN_FILENO, buffer, std::min(max_bytes, sizeof buffer));
  if (n > 0) {
    bytes.insert(bytes.end(), buffer, buffer + n);
    return Input::Bytes;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return Input::Idle;
  return Input::Ended;  // the end of a pipe or file, or a terminal that hung up (EIO)
}

TerminalText::TerminalText(int fd) : fd_(fd), caps_(CapsOf(fd)), ansi_(caps_.Escapes) {
  OutputDescriptor();
  std::memset(cells_, ' ', sizeof cells_);
}

TerminalText::~TerminalText() { Finish(); }

// Text held in the background, written once the program is in front again.
void TerminalText::ShowHeld() {
  if (held_.empty() || output_lost_ || InBackground(fd_)) return;
  std::string held;
  held.swap(held_);
  Emit(held);
}

void TerminalText::Emit(const std::string& s) {
  if (output_lost_) return;
  // In the background the screen is the shell's: the text waits until the program is in front.
  if (InBackground(fd_)) {
    held_ += s;
    return;
  }
  ShowHeld();
  // A terminal that takes nothing (a reader that stopped) must not hold off a signal that ends
  // the program: the rest of this text is then given up.
  size_t written = 0;
  if (WriteWithoutBlocking(fd_ == STDOUT_FILENO ? OutputDescriptor() : fd_, s.data(), s.size(), false, true, &written))
    return;
  if (errno == ESRCH) {  // the rest waits for the front
    held_ += s.substr(written);
    return;
  }
  output_lost_ = true;
  if (errno == ETIMEDOUT) return;
  if (errno == EPIPE) {
    // The reader went away (`mode13 | head`): the normal end of a pipe, ended quietly as a
    // process that SIGPIPE would end.
    pc::RequestTermination(static_cast<uint8_t>(SignalExitCode(SIGPIPE)));
    return;
  }
  // Output gone (a full disk, a hang-up): nobody can see the text screens any more, so the show
  // ends as a host failure; the program itself never checks its console writes.
  Fail(std::string("mode13: standard output: ") + std::strerror(errno));
}

void TerminalText::EmitRowsThrough(int last) {
  if (last > 24) last = 24;
  for (; next_row_ < 25 && next_row_ <= last; ++next_row_) {
    int end = 80;
    while (end > 0 && (cells_[next_row_][end - 1] == ' ' || cells_[next_row_][end - 1] == 0)) --end;
    std::string line;
    for (int c = 0; c < end; ++c) line += Cp437ToUtf8(cells_[next_row_][c]);
    Emit(line + "\n");
  }
}

void TerminalText::EmitScreen() {
  int last = last_content_row_;
  if (bios_column_ > 0 && bios_row_ > last) last = bios_row_;
  EmitRowsThrough(last);
}

void TerminalText::MoveTo(uint8_t column, uint8_t row) {
  std::string s;
  if (row > term_row_) {
    for (int i = term_row_; i < row; ++i) s += "\r\n";
    term_column_ = 0;
  } else if (row < term_row_) {
    s += "\x1b[" + std::to_string(term_row_ - row) + "A";
  }
  term_row_ = row;
  if (column != term_column_) s += "\x1b[" + std::to_string(column + 1) + "G";
  term_column_ = column;
  if (!s.empty()) Emit(s);
}

void TerminalText::ModeSet(uint8_t mode) {
  ShowHeld();
  bool was_graphics = graphics_;
  graphics_ = mode == 0x13;
  if (ansi_) {
    if (!graphics_ && was_graphics) {
      // A fresh, cleared text screen starts on a fresh terminal line.
      if (term_column_ != 0 || attribute_ >= 0) Emit("\x1b[0m\r\n");
      attribute_ = -1;
      term_column_ = term_row_ = bios_column_ = bios_row_ = 0;
    }
    return;
  }
  EmitScreen();
  std::memset(cells_, ' ', sizeof cells_);
  bios_column_ = bios_row_ = 0;
  next_row_ = 0;
  last_content_row_ = -1;
}

void TerminalText::CellWritten(uint8_t column, uint8_t row, uint8_t ch, uint8_t attribute) {
  if (!ansi_) {
    cells_[row][column] = ch;
    if (row > last_content_row_) last_content_row_ = row;
    return;
  }
  MoveTo(column, row);
  std::string s;
  if (resumes_seen_ != g_terminal.Resumes) {  // back from a stop: the terminal's colours were reset
    resumes_seen_ = g_terminal.Resumes;
    attribute_ = -1;
  }
  if (attribute != attribute_) {
    s += AttributeSequence(attribute, caps_.Colours);
    attribute_ = attribute;
  }
  s += Cp437ToUtf8(ch);
  Emit(s);
  ++term_column_;
}

void TerminalText::CursorMoved(uint8_t column, uint8_t row) {
  ShowHeld();
  if (!ansi_ && row > bios_row_) EmitRowsThrough(row - 1);  // the rows above are done
  bios_column_ = column;
  bios_row_ = row;
}

void TerminalText::CursorShape(uint8_t start_line, uint8_t) {
  bool hidden = start_line & 0x20;
  if (ansi_ && hidden != cursor_hidden_) Emit(hidden ? HideCursor : "\x1b[?25h");
  cursor_hidden_ = hidden;
  if (ansi_) g_terminal.CursorHidden = hidden;
}

void TerminalText::ScrolledUp(uint8_t lines) {
  ShowHeld();
  if (ansi_) {
    term_row_ -= lines;  // the terminal scrolls by itself when we move past its last line
    return;
  }
  EmitRowsThrough(lines - 1);  // rows leaving the screen are written out first
  std::memmove(cells_[0], cells_[lines], static_cast<size_t>(25 - lines) * 80);
  std::memset(cells_[25 - lines], ' ', static_cast<size_t>(lines) * 80);
  bios_row_ -= lines;
  next_row_ = next_row_ > lines ? next_row_ - lines : 0;
  last_content_row_ = last_content_row_ >= lines ? last_content_row_ - lines : -1;
}

void TerminalText::Finish() {
  if (finished_) return;
  finished_ = true;
  // Ending in the background with text held: as a terminal's `tostop` would, the program stops
  // until it is brought to the front (a shell says so), then writes it; in a group no shell
  // waits for (orphaned) the stop does not happen and the text is not shown. Ended by a
  // signal, it writes nothing of it.
  if (PendingSignal()) held_.clear();
  if (!held_.empty() && InBackground(fd_)) raise(SIGTTOU);
  if (InBackground(fd_)) {
    held_.clear();
    output_lost_ = true;
    return;
  }
  if (ansi_) {
    if (!graphics_) MoveTo(static_cast<uint8_t>(bios_column_), static_cast<uint8_t>(bios_row_));
    Emit(std::string(ResetSequence) + (term_column_ != 0 ? "\r\n" : ""));
    g_terminal.CursorHidden = 0;
  } else {
    EmitScreen();
  }
}

}  // namespace host
