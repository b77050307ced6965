// SPDX-License-Identifier: MIT
#pragma once
// The words and colours the show is built from: four scroll texts for the sine scroller, sixty
// lines for the text panel and the colours the panel fades its lines to. The program copies
// the texts into its working tables at start-up and never changes these.

#include <cstdint>

#include "common/pstring.h"

namespace demo {

constexpr uint8_t ScrollTextCount = 4;
constexpr uint8_t PanelEntries = 60;
constexpr uint8_t PauseMarker = 179;  // code page 437 vertical bar: pauses the scroller, never shown

// Slots 0 to 3, fed in order and repeated: one text split over four slots.
extern const PString ScrollTexts[ScrollTextCount];

// Entries 1 to 60 (index 0 is an unused empty entry), shown three at a time: 3p+1, 3p+2, 3p+3.
extern const PString PanelTable[PanelEntries + 1];

struct Rgb {
  uint8_t Red, Green, Blue;  // 6-bit intensities, 0 to 63
};

// What palette entries 1 to 11 fade in to: entry e at index e (index 0 is black and unused).
// The built-in palette holds the same colours in entries 1 to 11.
constexpr uint8_t FadeEntries = 11;
inline constexpr Rgb FadeTargets[FadeEntries + 1] = {
    {0, 0, 0},                                                                           //
    {20, 22, 32}, {20, 26, 36}, {28, 30, 40}, {36, 44, 48}, {40, 46, 52}, {44, 52, 52},  // 1-6
    {44, 46, 40}, {36, 38, 40}, {32, 36, 32}, {28, 26, 28}, {20, 20, 20},                // 7-11
};

}  // namespace demo
