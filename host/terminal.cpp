/*
 * Drives the terminal as keyboard and text screen, and puts it back on the way out. Raw mode saves
 * the old settings first, and the crash handler restores them through the same functions as a
 * normal end. TerminalText takes the BIOS text events: on a terminal it draws each cell at once,
 * keeping its own idea of the terminal's cursor and colour; otherwise it stores cells and writes
 * finished rows as plain text. Both ways end in Emit, which stops writing after the first failure.
 */
#include "host/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "host/cp437.h"
#include "host/failure.h"
#include "pc/machine.h"

namespace host {

namespace {

struct TerminalState {
  bool Raw = false;
  termios Saved{};
  int SavedFlags = 0;
};
TerminalState g_terminal;
// Atomic because a crash handler may read it at any moment; only the pointer is kept, not the
// text.
std::atomic<const char*> g_leave_sequence{nullptr};

// What the program may have changed on screen that must not outlive it.
constexpr char ResetSequence[] = "\x1b[0m\x1b[?25h";

// Only leaves a request, since little else is allowed in a handler. The codes are 128 plus the
// signal number: 130 for SIGINT (2), 143 for SIGTERM (15).
void OnTerminationSignal(int signal_number) {
  pc::RequestTermination(signal_number == SIGINT ? 130 : 143);
}

void OnCrashSignal(int signal_number) {
  RestoreTerminalNow();
  // With the default action back, the raised signal ends the process as the original crash would,
  // so the parent sees the true cause.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// The 16 text colours (CGA order: blue in bit 0, red in bit 2), as RGB.
constexpr uint8_t TextRgb[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

}  // namespace

void EnterRawMode() {
  if (g_terminal.Raw || !isatty(STDIN_FILENO)) return;
  if (tcgetattr(STDIN_FILENO, &g_terminal.Saved) != 0) return;
  termios raw = g_terminal.Saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));  // ISIG stays: Ctrl+C is SIGINT
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
  // Set only once the saved settings are valid and the change has succeeded; RestoreTerminal
  // relies on it and clears it, so a second call does nothing.
  g_terminal.Raw = true;
}

void RestoreTerminal() {
  if (!g_terminal.Raw) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal.Saved);
  g_terminal.Raw = false;
}

// Uses plain write() rather than stdio, whose locks and buffers may be in any state during a
// crash.
void RestoreTerminalNow() {
  RestoreTerminal();
  if (isatty(STDOUT_FILENO)) {
    if (const char* leave = g_leave_sequence.load()) {
      ssize_t ignored = write(STDOUT_FILENO, leave, std::strlen(leave));
      (void)ignored;
    }
    ssize_t ignored = write(STDOUT_FILENO, ResetSequence, sizeof ResetSequence - 1);
    ignored = write(STDOUT_FILENO, "\r\n", 2);
    (void)ignored;
  }
}

void SetTerminalLeaveSequence(const char* sequence) { g_leave_sequence.store(sequence); }

void InstallSignalHandlers() {
  // No SA_RESTART flag: a blocking call interrupted by a signal can return EINTR, which Emit and
  // ReadStdinBytes allow for.
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnTerminationSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  action.sa_handler = OnCrashSignal;
  // A second crash of the same kind inside the handler takes the default action instead of
  // looping.
  action.sa_flags = SA_RESETHAND;
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(s, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool ReadStdinBytes(std::vector<uint8_t>& bytes) {
  int flags = fcntl(STDIN_FILENO, F_GETFL);
  if (flags < 0) return false;  // closed
  // The flag belongs to the open file, which standard output or another process may share, so it
  // is set only around the read.
  if (!(flags & O_NONBLOCK)) fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
  uint8_t buffer[64];
  ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  if (!(flags & O_NONBLOCK)) fcntl(STDIN_FILENO, F_SETFL, flags);
  if (n > 0) {
    bytes.insert(bytes.end(), buffer, buffer + n);
    return true;
  }
  if (n == 0) return false;  // end of input
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

TerminalText::TerminalText(int fd) : fd_(fd), ansi_(isatty(fd)) {
  std::memset(cells_, ' ', sizeof cells_);
}

TerminalText::~TerminalText() { Finish(); }

void TerminalText::Emit(const std::string& s) {
  size_t done = 0;
  while (done < s.size() && !output_lost_) {
    ssize_t n = write(fd_, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {  // shares non-blocking input's file
      // Waits up to 100 ms for room, then tries again, so a slow terminal loses no text.
      pollfd writable{fd_, POLLOUT, 0};
      poll(&writable, 1, 100);
      continue;
    }
    if (n <= 0) {
      // Output gone (a closed pipe, a full disk): nobody can see the text screens any more, so
      // the show ends as a host failure; the program itself never checks its console writes.
      output_lost_ = true;
      Fail(std::string("mode13: standard output: ") + (n < 0 ? std::strerror(errno) : "nothing written"));
      return;
    }
    done += static_cast<size_t>(n);
  }
}

// next_row_ moves past each row written, so repeated calls don't print a row twice; a `last` of -1
// prints nothing.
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
  // A cursor past column 0 counts its row as used even if blank; at column 0 it adds no empty
  // line.
  if (bios_column_ > 0 && bios_row_ > last) last = bios_row_;
  EmitRowsThrough(last);
}

void TerminalText::MoveTo(uint8_t column, uint8_t row) {
  std::string s;
  if (row > term_row_) {
    // Line breaks rather than a cursor-down sequence, which would stop at the terminal's last line
    // instead of scrolling.
    for (int i = term_row_; i < row; ++i) s += "\r\n";
    term_column_ = 0;
  } else if (row < term_row_) {
    s += "\x1b[" + std::to_string(term_row_ - row) + "A";
  }
  term_row_ = row;
  // Terminal columns count from 1, so column 5 is sent as 6.
  if (column != term_column_) s += "\x1b[" + std::to_string(column + 1) + "G";
  term_column_ = column;
  if (!s.empty()) Emit(s);
}

void TerminalText::ModeSet(uint8_t mode) {
  bool was_graphics = graphics_;
  graphics_ = mode == 0x13;
  if (ansi_) {
    if (!graphics_ && was_graphics) {
      // A fresh, cleared text screen starts on a fresh terminal line.
      if (term_column_ != 0 || attribute_ >= 0) Emit("\x1b[0m\r\n");
      attribute_ = -1;
      // Rows are relative to the line where this screen starts, not to the top of the terminal.
      term_column_ = term_row_ = bios_column_ = bios_row_ = 0;
    }
    return;
  }
  // What is left of the old screen must go out before its cells are cleared.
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
  // Colours are sent only when they change; the initial -1 matches no attribute, so the first cell
  // sends them.
  if (attribute != attribute_) {
    const uint8_t* fg = TextRgb[attribute & 0x0F];
    // Attribute 0x1F gives foreground 15 (white) on background 1 (blue); bit 7 is masked off.
    const uint8_t* bg = TextRgb[(attribute >> 4) & 0x07];
    s += "\x1b[38;2;" + std::to_string(fg[0]) + ";" + std::to_string(fg[1]) + ";" + std::to_string(fg[2]) +
         "m";
    // Background 0 selects the terminal's own default background instead of painting black.
    s += (attribute & 0x70) ? "\x1b[48;2;" + std::to_string(bg[0]) + ";" + std::to_string(bg[1]) + ";" +
                                  std::to_string(bg[2]) + "m"
                            : "\x1b[49m";
    attribute_ = attribute;
  }
  s += Cp437ToUtf8(ch);
  Emit(s);
  ++term_column_;
}

// On a terminal this only records the position; the real cursor follows at the next cell or in
// Finish.
void TerminalText::CursorMoved(uint8_t column, uint8_t row) {
  if (!ansi_ && row > bios_row_) EmitRowsThrough(row - 1);  // the rows above are done
  bios_column_ = column;
  bios_row_ = row;
}

void TerminalText::CursorShape(uint8_t start_line, uint8_t) {
  // Bit 5 of the start line is the cursor-off bit.
  bool hidden = start_line & 0x20;
  if (ansi_ && hidden != cursor_hidden_) Emit(hidden ? "\x1b[?25l" : "\x1b[?25h");
  cursor_hidden_ = hidden;
}

void TerminalText::ScrolledUp(uint8_t lines) {
  if (ansi_) {
    term_row_ -= lines;  // the terminal scrolls by itself when we move past its last line
    return;
  }
  EmitRowsThrough(lines - 1);  // rows leaving the screen are written out first
  std::memmove(cells_[0], cells_[lines], static_cast<size_t>(25 - lines) * 80);
  std::memset(cells_[25 - lines], ' ', static_cast<size_t>(lines) * 80);
  bios_row_ -= lines;
  // Positions move up with the text: with next_row_ at 10, a scroll by 1 makes it 9, so no row is
  // repeated or skipped.
  next_row_ = next_row_ > lines ? next_row_ - lines : 0;
  last_content_row_ = last_content_row_ >= lines ? last_content_row_ - lines : -1;
}

void TerminalText::Finish() {
  if (finished_) return;
  finished_ = true;
  if (ansi_) {
    // Catches up with cursor moves that were only recorded, so the shell's prompt comes after the
    // text.
    if (!graphics_) MoveTo(static_cast<uint8_t>(bios_column_), static_cast<uint8_t>(bios_row_));
    Emit(std::string(ResetSequence) + (term_column_ != 0 ? "\r\n" : ""));
  } else {
    EmitScreen();
  }
}

}  // namespace host
