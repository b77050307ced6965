// SPDX-License-Identifier: MIT
#include "demo/panel.h"

#include "gfx/vga_services.h"

namespace demo {

namespace {
PanelCycleState g;

// Moves one component a unit towards `goal` in the fade's direction; false when it was already
// there (for a fade-in: at or above its target).
bool StepTowards(uint8_t& component, uint8_t goal, bool fading_in) {
  if (fading_in ? component < goal : component > 0) {
    component = static_cast<uint8_t>(fading_in ? component + 1 : component - 1);
    return true;
  }
  return false;
}

// One pass over entries 1 to 11; true when every entry is finished afterwards.
bool FadePass(bool fading_in) {
  bool all_finished = true;
  for (uint8_t e = 1; e <= FadeEntries; ++e) {
    uint8_t rgb[3];
    gfx::GetPaletteEntry(e, rgb[0], rgb[1], rgb[2]);
    const Rgb& target = g.FadeTargets[e];
    const uint8_t goal[3] = {target.Red, target.Green, target.Blue};
    int arrived = 0;
    for (int c = 0; c < 3; ++c) arrived += StepTowards(rgb[c], goal[c], fading_in) ? 0 : 1;
    if (arrived == 3) g.Finished[e] = true;
    gfx::SetPaletteEntry(e, rgb[0], rgb[1], rgb[2]);
    all_finished = all_finished && g.Finished[e];
  }
  return all_finished;
}

void ClearMarks() {
  for (bool& mark : g.Finished) mark = false;
}

void TakeNextPage() {
  for (PString& line : g.PanelLines) {
    g.PanelIndex = g.PanelIndex >= PanelEntries ? 1 : static_cast<uint8_t>(g.PanelIndex + 1);
    line = g.PanelTable[g.PanelIndex];
  }
}
}  // namespace

const PanelCycleState& Panel() { return g; }

void InitPanelCycle() {
  g = PanelCycleState{};
  for (int e = 1; e <= PanelEntries; ++e) g.PanelTable[e] = PanelTable[e];
  for (int e = 1; e <= FadeEntries; ++e) g.FadeTargets[e] = FadeTargets[e];
  g.Phase = PanelPhase::FadingOut;  // Kept quirk: first fade-out on an empty panel.
}

void PanelCycleStep() {
  if (g.Phase == PanelPhase::Holding && ++g.HoldCount >= PanelHoldFrames) {
    g.HoldCount = 0;
    g.Phase = PanelPhase::FadingOut;  // its first pass follows in this same frame
  }
  if (g.Phase == PanelPhase::FadingIn && FadePass(true)) {
    ClearMarks();
    g.Phase = PanelPhase::Holding;
  }
  if (g.Phase == PanelPhase::FadingOut && FadePass(false)) {
    ClearMarks();
    TakeNextPage();
    g.Phase = PanelPhase::FadingIn;  // its first pass is made in the next frame
  }
}

}  // namespace demo
