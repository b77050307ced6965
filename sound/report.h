// SPDX-License-Identifier: MIT
#pragma once
// The detection report: the card's facts typed out on the text console, character by
// character with a three-colour trail, the last line flashed.

#include <cstdint>

#include "common/pstring.h"

namespace sound {

constexpr uint8_t Blue = 1, LightBlue = 9, LightMagenta = 13, White = 15;
constexpr uint16_t TypeDelayMs = 40;
constexpr uint16_t FlashDelayMs = 70;

void PrintAt(const PString& text, uint8_t x, uint8_t y, uint8_t colour);
void TypeLine(const PString& text, uint8_t x, uint8_t y, uint8_t new_colour, uint8_t trail_colour, uint8_t final_colour,
              uint16_t delay_ms);
void FlashLine(const PString& text, uint8_t x, uint8_t y, uint8_t colour1, uint8_t colour2, uint8_t colour3,
               uint16_t delay_ms);
void HideCursor();
PString BasePortText();
PString IrqText();
void DetectionReport();

}  // namespace sound
