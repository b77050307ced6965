// SPDX-License-Identifier: MIT
#pragma once
// The terminal as the program's text screen and keyboard: the BIOS text output rendered with
// ANSI colours (code page 437 as UTF-8), keys read raw without echo, and the terminal's modes
// restored on every way out (normal end, fatal stop, signals, a crash).

#include <cstdint>
#include <string>
#include <vector>

#include "pc/sinks.h"

namespace host {

// What a terminal can show: escape sequences at all (not for TERM=dumb or no TERM), and how
// many colours (none when NO_COLOR is set, exact 24-bit ones only when COLORTERM announces
// them, else the 16 standard ones).
enum class TerminalColours { None, Sixteen, Exact };
struct TerminalCaps {
  bool Escapes = false;
  TerminalColours Colours = TerminalColours::None;
};
// From the environment's words (any may be null): `term` TERM, `no_color` NO_COLOR, `colorterm`
// COLORTERM.
TerminalCaps CapsFor(bool is_terminal, const char* term, const char* no_color, const char* colorterm);
// For the file descriptor, from the process's environment.
TerminalCaps CapsOf(int fd);

// The SGR sequence of a text attribute (foreground bits 3-0, background bits 6-4, blink not
// shown) in the given colours; empty for TerminalColours::None.
std::string AttributeSequence(uint8_t attribute, TerminalColours colours);

// Raw keyboard (no line buffering, no echo; a read waits for at least one byte, so that an
// idle terminal is never taken for the end of input) when standard input is a terminal.
void EnterRawMode();
// Puts the terminal back as it was; safe to call more than once and from a signal handler.
void RestoreTerminal();
// RestoreTerminal, and on a terminal also its colours and cursor, for a way out that skips the
// text screen's own end (a signal, a crash, a library that will not return); signal-safe.
void RestoreTerminalNow();
// For a stop (Ctrl+Z) and the continue after it: the terminal as it was while stopped, then
// raw mode, the hidden cursor and the colours back (the next text sets its colour again);
// signal-safe. In the background (after `bg`) neither touches the terminal: it is the shell's
// until the program is in the foreground again.
void SuspendTerminal();
void ResumeTerminal();
// SuspendTerminal also holds back every write made in front only (WriteWithoutBlocking's
// `in_front_only`), waiting for those under way, so that none is stopped between its look at the
// terminal and its write; they go on (looking again) once the stop's handler, continued, calls
// StopOver. The handler must run on a thread that is not in such a write: such a write holds
// SIGTSTP off on its thread meanwhile. Signal-safe.
void StopOver();
// What ResumeTerminal does, once the program has been continued and is in the foreground: `fg`
// after `bg` sends no continue, so ReadStdinBytes and the terminal display look for it.
// Signal-safe.
void TakeTerminalBackInFront();
// A screen of the program's own (the terminal display's picture on the alternate screen):
// RestoreTerminalNow() and SuspendTerminal() write `leave` first, ResumeTerminal() writes `enter`
// last. Strings that outlive their use, or nullptr; signal-safe to read.
void SetTerminalOwnScreen(const char* leave, const char* enter);
// The program runs in the background of the terminal on `fd` (after `bg`, or started with &):
// its screen is the shell's. False when `fd` is no terminal. Signal-safe.
bool InBackground(int fd);
// Standard output for writing without ever blocking in a write (a second, non-blocking opening
// of its terminal or pipe; standard output itself for a file). Made on the first call, which is
// not signal-safe; later calls are.
int OutputDescriptor();
// Writes all of `bytes` to `fd` (which may be non-blocking), waiting while it takes nothing; once
// the program is ending (`ending`, or a signal received) it waits half a second at most, then
// gives up with ETIMEDOUT. With `in_front_only`, it stops before any write while the program is
// in the background of the terminal on `fd` (ESRCH), and waits
// while a stop is under way (SuspendTerminal). False with errno set when given up, stopped or
// failed; `*written` (when given) says how much was written. Signal-safe.
bool WriteWithoutBlocking(int fd, const void* data, size_t bytes, bool ending, bool in_front_only = false,
                          size_t* written = nullptr);
// How many times the terminal came back from a stop into the foreground (ResumeTerminal).
int TerminalResumes();

// What a look at standard input found.
enum class Input { Bytes, Idle, Ended };
// Appends at most `max_bytes` of what standard input has now, without waiting: Idle when it has
// nothing yet, Ended only when it has really ended (the end of a pipe or file, a hang-up, a
// closed descriptor).
Input ReadStdinBytes(std::vector<uint8_t>& bytes, size_t max_bytes);

// Shows the BIOS text screen in the terminal. On a terminal that takes escapes it follows the
// cursor with ANSI sequences, in the colours the terminal can show (CapsOf); into a pipe or file,
// or on a terminal that takes no escapes, it writes each row as plain text when the cursor
// leaves it.
// A write that fails (a closed pipe, a full disk) ends the show as a host failure.
class TerminalText final : public pc::TextSink {
 public:
  explicit TerminalText(int fd);
  ~TerminalText() override;
  void ModeSet(uint8_t mode) override;
  void CellWritten(uint8_t column, uint8_t row, uint8_t ch, uint8_t attribute) override;
  void CursorMoved(uint8_t column, uint8_t row) override;
  void CursorShape(uint8_t start_line, uint8_t end_line) override;
  void ScrolledUp(uint8_t lines) override;
  // Leaves the terminal cursor after the last text and flushes.
  void Finish();

 private:
  void MoveTo(uint8_t column, uint8_t row);
  void EmitRowsThrough(int last);
  void EmitScreen();
  void Emit(const std::string& s);
  void ShowHeld();

  int fd_;
  TerminalCaps caps_;
  bool ansi_;
  int resumes_seen_ = 0;  // ResumeTerminal calls already answered
  int term_column_ = 0;
  int term_row_ = 0;
  int bios_column_ = 0;
  int bios_row_ = 0;
  int attribute_ = -1;
  bool cursor_hidden_ = false;
  bool graphics_ = false;
  // Plain mode: the screen's rows as last written; rows are written out once, in order, when
  // the cursor has left them (or at a mode set, a scroll or the end).
  uint8_t cells_[25][80] = {};
  int next_row_ = 0;
  int last_content_row_ = -1;
  bool finished_ = false;
  bool output_lost_ = false;  // a write failed: nothing more is written
  std::string held_;          // written in the background, for when the program is in front
};

}  // namespace host
