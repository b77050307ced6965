// SPDX-License-Identifier: MIT
#include "console/console.h"

#include "pc/bios.h"
#include "pc/machine.h"

namespace console {

namespace {
// Text output on top of the BIOS services, which hold the cursor; the only state kept here is the
// colour attribute. Each character asks the BIOS for the position, is written there and then moves
// the cursor, with NextRow handling row changes and scrolling. BIOS positions count from 0, while
// GotoXY and WhereY count from 1.
constexpr uint8_t Columns = 80;
constexpr uint8_t Rows = 25;
State g;

void NextRow(uint8_t row) {
  // From row 24, the last, the screen scrolls by one and the cursor stays on row 24.
  if (row + 1 >= Rows) {
    pc::bios::ScrollUp(1, g.TextAttribute);
    pc::bios::SetCursorPosition(0, Rows - 1);
  } else {
    pc::bios::SetCursorPosition(0, static_cast<uint8_t>(row + 1));
  }
}
}  // namespace

const State& Current() { return g; }

void ConsoleInit() { g = State{}; }

void SetTextColour(uint8_t colour) {
  // The high four bits are the background: 0x1F with colour 4 becomes 0x14.
  g.TextAttribute = static_cast<uint8_t>((g.TextAttribute & 0xF0) | (colour & 0x0F));
}

void GotoXY(uint8_t column, uint8_t row) {
  // A position off the screen leaves the cursor where it was.
  if (column < 1 || column > Columns || row < 1 || row > Rows) return;
  pc::bios::SetCursorPosition(static_cast<uint8_t>(column - 1), static_cast<uint8_t>(row - 1));
}

uint8_t WhereY() {
  uint8_t column, row;
  pc::bios::GetCursorPosition(column, row);
  return static_cast<uint8_t>(row + 1);
}

void WriteText(uint8_t ch) {
  uint8_t column, row;
  pc::bios::GetCursorPosition(column, row);
  pc::bios::WriteCharAttribute(ch, g.TextAttribute);
  if (column + 1 >= Columns) NextRow(row);
  else pc::bios::SetCursorPosition(static_cast<uint8_t>(column + 1), row);
}

void WriteText(const PString& text) {
  for (unsigned i = 1; i <= text.Length; ++i) WriteText(text.At(i));
}

void WriteText(uint32_t number) {
  // Ten digits hold the largest value, 4,294,967,295. They are produced lowest first and written
  // in reverse; the do loop makes 0 print as "0".
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (n > 0) WriteText(static_cast<uint8_t>(digits[--n]));
}

void WriteLineEnd() {
  uint8_t column, row;
  pc::bios::GetCursorPosition(column, row);
  NextRow(row);
}

void DelayMs(uint16_t ms) { pc::BusyWait(int64_t{ms} * 1'000'000); }

bool KeyWaiting() {
  uint16_t key;
  return pc::bios::KeyAvailable(key);
}

uint8_t ReadKey() { return static_cast<uint8_t>(pc::bios::ReadKey()); }

PString FirstParameter() {
  const char* tail = pc::CommandTail();
  while (*tail == ' ' || *tail == '\t') ++tail;
  const char* end = tail;
  while (*end && *end != ' ' && *end != '\t') ++end;
  return PString::From(std::string_view(tail, static_cast<size_t>(end - tail)));
}

}  // namespace console
