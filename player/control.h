// SPDX-License-Identifier: MIT
#pragma once
// The player's life around the music: its start-up step, the setters through which the sound
// driver configures it, the reset used before loading, and unloading.

#include <cstdint>

#include "player/state.h"

namespace player {

// Start-up step: the player's start values, the mixing and DMA buffers, NextBufferA = true.
void Init();

// The four 8000-byte blocks that live until the program ends, unnamed, in this order:
// LeftAccumulator, RightAccumulator, the driver's DmaBufferA and DmaBufferB.
void AllocateBuffers();

void SetEndOfSongHook(EndOfSongHook hook);
void SetLoopSong(uint8_t loop);  // any non-zero byte turns looping on
void SetRowUnits(uint16_t row_units);
void SetUnitSamples(uint16_t unit_samples);
void SetRateOffset(uint16_t rate_offset);

// CurrentSample = 0 on every channel and the pattern buffer cleared.
void ResetPlayer();

// Gives back the module's pattern and sample blocks.
void UnloadModule();

}  // namespace player
