// SPDX-License-Identifier: MIT
#pragma once
// The row effects: slide up (1) and down (2) by semitones, sample offset (9), position jump
// (B), set volume (C), pattern break (D), note cut (EC) and set speed or tempo (F). Each acts
// once per row.

#include <cstdint>

#include "player/state.h"

namespace player {

namespace effect {
constexpr uint8_t SlideUp = 0x1;
constexpr uint8_t SlideDown = 0x2;
constexpr uint8_t SampleOffset = 0x9;
constexpr uint8_t PositionJump = 0xB;
constexpr uint8_t SetVolume = 0xC;
constexpr uint8_t PatternBreak = 0xD;
constexpr uint8_t Extended = 0xE;
constexpr uint8_t NoteCut = 0xC;  // high nibble of an extended command's parameter
constexpr uint8_t SetSpeedOrTempo = 0xF;
constexpr uint8_t FirstTempo = 16;  // F parameters from here on set the tempo
}  // namespace effect

// Acts on the effect of channel ch's cell in PlayRow of the pattern buffer.
void ApplyRowEffect(int ch);

// The per-row step change of a slide of x semitones from the note of `period` at the current
// Speed and RateOffset, rounded half to even.
int32_t SlideChange(uint16_t period, uint8_t x, RowEffect kind);

// Adds the row's slide, if any, to the channel's step.
void ApplySlide(ChannelState& channel);

}  // namespace player
