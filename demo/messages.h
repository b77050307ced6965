// SPDX-License-Identifier: MIT
#pragma once
// Everything the program writes in text mode: the notice when no sound card answers, the
// line after the show without one, and the end screen with its coloured credits.

#include <cstdint>

#include "common/pstring.h"

namespace demo {

// Text colours used (the PC's 16 foreground colours).
constexpr uint8_t ColourGreen = 2;
constexpr uint8_t ColourRed = 4;
constexpr uint8_t ColourMagenta = 5;
constexpr uint8_t ColourWhite = 15;

// Writes `text` at the cursor, no line end: the first character of every word (after a space)
// in white, the second in base + 8, the rest in base (1 to 7). Spaces keep the colour in use.
void PrintAccented(const PString& text, uint8_t base);

// The six lines printed when no card answers.
void PrintNoCardNotice();
// "MOD error" and a line end.
void PrintModError();

// The hint and the three credit lines, a second's pause, then one key read.
void EndScreen();

}  // namespace demo
