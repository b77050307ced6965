// SPDX-License-Identifier: MIT
#pragma once
// The mixing clock: the timer interrupt reprogrammed to 50 ticks a second, calling the tick it
// was installed with (the player's scheduler) on every tick and the previous timer handler on
// every 58th.

#include <cstdint>

#include "pc/machine.h"

namespace sound {

constexpr uint16_t PitCounter0Port = 0x40;
constexpr uint16_t PitControlPort = 0x43;
constexpr uint8_t PitSquareWaveCounter0 = 0x36;  // counter 0, low then high byte, mode 3, binary
constexpr uint32_t PitInputHz = 1193180;         // the usual truncation of 1,193,181.8 Hz
constexpr uint16_t MixingClockRate = 50;         // Hz
constexpr uint16_t ChainEvery = 58;              // ticks per call of the previous handler
constexpr uint8_t TimerVector = 0x08;

// `handler` goes on the timer vector (always MixingClockIsr), which calls `tick` on every tick.
void InstallMixingClock(pc::Handler handler, uint16_t rate_hz, pc::Handler tick);
// The standard timer rate and the previous handler back on vector 8; nothing when the clock is
// not installed.
void RemoveMixingClock();
void MixingClockIsr();

}  // namespace sound
