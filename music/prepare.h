// SPDX-License-Identifier: MIT
#pragma once
// Preparing a module for playback: load it, apply the mixing rate, set the start timing,
// decode its first row and set the card's mixer to its defaults.

#include <cstdint>

namespace music {

constexpr int16_t PrepareOk = 0;
constexpr int16_t PrepareInputError = -1;
constexpr int16_t PrepareLoadFailed = -3;

// 0 when the module is ready to play, -1 when its source reports an input error, -3 when it
// does not load.
int16_t PrepareModule(const uint8_t* bytes, uint16_t size, uint8_t rate_code);

}  // namespace music
