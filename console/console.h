// SPDX-License-Identifier: MIT
#pragma once
// The text console as the program uses it: colours, cursor placement, writing, delays, the
// keyboard and the command line. It works on the simulated PC's BIOS text services (80 x 25,
// 16 colours); characters are code page 437 bytes.

#include <cstdint>

#include "common/pstring.h"

namespace console {

struct State {
  uint8_t TextAttribute = 0x07;  // light grey on black
};
const State& Current();

void ConsoleInit();

// Later writes use this foreground colour (0..15); the background stays.
void SetTextColour(uint8_t colour);

// Column and row counted from 1.
void GotoXY(uint8_t column, uint8_t row);
uint8_t WhereY();

// Writes at the cursor in the current colour; the cursor moves on behind the text, to the
// next row after column 80, and the screen scrolls at the bottom.
void WriteText(uint8_t ch);
void WriteText(const PString& text);
void WriteText(uint32_t number);  // unsigned decimal
void WriteLineEnd();

// Returns after at least `ms` milliseconds of virtual time.
void DelayMs(uint16_t ms);

// True when a key is waiting; the key stays.
bool KeyWaiting();
// The next key's character, taken out of the buffer; waits for one.
uint8_t ReadKey();

// The first parameter of the DOS command line, empty when there is none.
PString FirstParameter();

}  // namespace console
