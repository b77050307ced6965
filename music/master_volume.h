#pragma once
// The master volume: the mixer chip's master registers on a card that has the chip, the
// player's software volume on one that has not. It sits here, over the driver and the player,
// because it reaches both.

#include <cstdint>

namespace music {

void MixerMasterVolume(uint8_t level);  // 0..31

}  // namespace music
