// SPDX-License-Identifier: MIT
#pragma once
// The sequencer: one row of the module is one output block. The scheduler, called on every
// tick of the mixing clock, either mixes the row decoded last or, once the card has taken the
// previous block, decodes the next row.

#include <cstdint>

namespace player {

// Lower bounds of BlockLength: the row length set when a module is prepared, and the one
// effect F sets. The upper bound is MaxBlockLength (4000).
constexpr uint16_t PrepareMinBlockLength = 100;
constexpr uint16_t EffectMinBlockLength = 40;

// One scheduler step unless a step is still running or the song has stopped.
void PlayerTick();

// Advances Row (and at row 1 the order position), copies the next pattern when one starts,
// then decodes the row's cells: triggers samples and applies each channel's effect.
void RowStep();

// Takes the row's periods into the channels' steps and applies the row's slides.
void UpdateChannels();

// BlockLength = RowUnits x UnitSamples, raised to `lower_bound` and cut to 4000.
void SetRowLength(uint16_t lower_bound);

// The timing a prepared module starts with: speed 6 (RowUnits 54), tempo 125, UnitSamples
// from the mixing rate, and the row length with the lower bound of 100.
void SetStartTiming();

// Channel ch's cell in `row` (1..64) of the pattern buffer.
const uint8_t* CellAt(uint16_t row, int ch);

}  // namespace player
