// SPDX-License-Identifier: MIT
#pragma once
// The text panel of the main scene: pages of three lines that fade in, hold and fade out. The
// fading is done in the palette alone: the small font draws only in entries 1 to 11, and each
// frame moves every component of those entries one unit towards its target or towards black.

#include <cstdint>

#include "common/pstring.h"
#include "demo/content.h"

namespace demo {

enum class PanelPhase : uint8_t { FadingOut, FadingIn, Holding };

constexpr uint16_t PanelHoldFrames = 210;
constexpr uint8_t PanelLineCount = 3;

struct PanelCycleState {
  PanelPhase Phase = PanelPhase::FadingOut;
  uint16_t HoldCount = 0;
  uint8_t PanelIndex = 0;               // last PanelTable entry taken
  PString PanelLines[PanelLineCount];   // what the main scene draws, all empty at start
  bool Finished[FadeEntries + 1] = {};  // per palette entry 1 to 11, false between fades
  // The working tables, copied from the built-in ones at start-up.
  PString PanelTable[PanelEntries + 1];   // entries 1 to 60
  Rgb FadeTargets[FadeEntries + 1] = {};  // entries 1 to 11
};
const PanelCycleState& Panel();

// Start-up: a fresh state with the working copies of the panel lines and the fade targets,
// in FadingOut (so the first fade darkens the blank panel).
void InitPanelCycle();

// Once per main-scene frame: holding, then a fade-in pass, then a fade-out pass, each only in
// its phase. The end of a fade-out brings in the next three lines.
void PanelCycleStep();

}  // namespace demo
