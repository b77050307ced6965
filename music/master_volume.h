// SPDX-License-Identifier: MIT
#pragma once
// The mixer settings the intro makes once playback runs. The master volume: the mixer chip's
// master registers on a card that has the chip, the player's software volume on one that has
// not; it sits here, over the driver and the player, because it reaches both. The tone boost:
// the 16's bass and treble registers, or the Pro's filter bits (written on a card without the
// chip too, where nothing answers).

#include <cstdint>

namespace music {

void MixerMasterVolume(uint8_t level);  // 0..31
void ToneBoost();

}  // namespace music
