// SPDX-License-Identifier: MIT
#pragma once
// The sound driver's lifecycle, where the driver (sound/) and the module player (player/) meet:
// start-up, initialisation with card detection, the mixing-rate table, playback start and stop,
// the fade-out request and the exit handler that leaves the machine clean at any program end.

#include <cstdint>

namespace music {

struct RateRow {
  int16_t Code;
  uint8_t TimeConstant;
  uint16_t RateOffset;
  uint16_t UnitSamples;
  uint16_t RateHz;
};
constexpr RateRow RateTable[] = {
    {8, 131, 1, 15, 8000},    {10, 156, 5, 19, 10000},  {13, 181, 10, 25, 13333},
    {16, 196, 14, 32, 16666}, {22, 211, 19, 44, 22222},
};
// The rate in Hz of a rate code of the table (0 for a code it does not hold).
constexpr uint16_t RateHzOf(int16_t code) {
  for (const RateRow& row : RateTable)
    if (row.Code == code) return row.RateHz;
  return 0;
}
constexpr uint16_t InitialRowUnits = 66;
constexpr uint8_t StartMasterVolume = 64;

// The sound's start-up step: DriverExit at the head of the exit chain, the driver's
// record at its start values, then the player's start-up (its defaults and the four blocks).
void StartUp();

// The cautious set-up (before InitDriver): no IRQ search, the card taken at IRQ 5.
void SelectCautiousSetUp();
bool InitDriver();
// A DSP reset at the port the detection left: true when the card answers.
bool ResetCard();
// The detection report on the text screen (it leaves the driver in mono).
void ReportDetection();
bool DetectCard();
void ApplyRate(int16_t code);
void StartPlayback();
void StopPlayback();
// The module's blocks given back (after StopPlayback).
void UnloadModule();
void BeginFadeOut();
void DriverExit();

}  // namespace music
