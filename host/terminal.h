#pragma once
// The terminal as the program's text screen and keyboard: the BIOS text output rendered with
// ANSI colours (code page 437 as UTF-8), keys read raw without echo, and the terminal's modes
// restored on every way out (normal end, fatal stop, signals, a crash).

#include <cstdint>
#include <string>
#include <vector>

#include "pc/sinks.h"

namespace host {

// Raw keyboard (no line buffering, no echo) when standard input is a terminal.
void EnterRawMode();
// Puts the terminal back as it was; safe to call more than once and from a signal handler.
void RestoreTerminal();
// RestoreTerminal, and on a terminal also its colours and cursor, for a way out that skips the
// text screen's own end (a crash, a library that will not return); signal-safe.
void RestoreTerminalNow();
// A sequence RestoreTerminalNow() writes first, for a screen of the program's own (the terminal
// display's picture) to be left on every way out: a string that outlives its use, or nullptr.
void SetTerminalLeaveSequence(const char* sequence);
// SIGINT and SIGTERM end the program through its exit chain (exit codes 130 and 143); crash
// signals restore the terminal and then take their default action; SIGPIPE is ignored.
void InstallSignalHandlers();

// Reads what standard input has without blocking. Returns false once input has ended.
bool ReadStdinBytes(std::vector<uint8_t>& bytes);

// Shows the BIOS text screen in the terminal. On a terminal it follows the cursor with ANSI
// sequences and exact (24-bit) colours; into a pipe or file it writes each row as plain text
// when the cursor leaves it.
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

  int fd_;
  bool ansi_;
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
};

}  // namespace host
