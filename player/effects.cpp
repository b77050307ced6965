// SPDX-License-Identifier: MIT
#include "player/effects.h"

#include <cmath>

#include "player/channel_mixer.h"
#include "player/control.h"
#include "player/sequencer.h"
#include "sound/driver_state.h"

namespace player {

namespace {

// Mended: slide targets stop at the table's ends. A target beyond the table stops at the last
// note it can play: entry 69, whose note (70) still has a step.
constexpr int32_t HighestSlideTarget = PeriodEntries - 1;

void SetSpeed(State& s, uint8_t x) {
  s.Speed = x;
  s.RowUnits = static_cast<uint16_t>(x * 10);
  SetRowLength(EffectMinBlockLength);
}

void SetTempo(State& s, uint8_t x) {
  s.Tempo = x;
  SetUnitSamples(static_cast<uint16_t>(sound::Driver().MixingRateHz / (4u * x)));
  s.RowUnits = static_cast<uint16_t>(s.Speed * 10);
  SetRowLength(EffectMinBlockLength);
}

}  // namespace

int32_t SlideChange(uint16_t period, uint8_t x, RowEffect kind) {
  int16_t n = NoteIndex(period);
  if (n < 0) return 0;  // Mended: slide without a note index changes nothing.
  int32_t t = kind == RowEffect::SlideUp ? n + x : n - x;
  // Kept quirk: slide to entry 70 gives no step. Entry 70 (period 30) has none, so b is 0.
  if (t > PeriodEntries) t = HighestSlideTarget;
  if (t < 1) t = 1;
  // Kept quirk: slides from a semitone above. Entry n itself has note n + 1.
  double a = PeriodToStep(PeriodTable[n]);
  double b = PeriodToStep(PeriodTable[t]);
  // Mended: slide at speed 0 moves at once. The whole change falls on the one row.
  double speed = Current().Speed == 0 ? 1.0 : Current().Speed;
  return static_cast<int32_t>(std::nearbyint((b - a) / speed));
}

void ApplySlide(ChannelState& c) {
  if (c.EffectKind == RowEffect::SlideUp) c.Step += static_cast<uint32_t>(c.SlideUp);
  if (c.EffectKind == RowEffect::SlideDown) c.Step += static_cast<uint32_t>(c.SlideDown);
}

void ApplyRowEffect(int ch) {
  State& s = Current();
  ChannelState& c = s.Channels[ch];
  const Cell cell = DecodeCell(CellAt(s.PlayRow, ch));
  const uint8_t x = cell.Param;
  switch (cell.Effect) {
    case effect::SlideUp:
      c.EffectKind = RowEffect::SlideUp;
      c.SlideUp = SlideChange(c.Period, x, RowEffect::SlideUp);
      break;
    case effect::SlideDown:
      c.EffectKind = RowEffect::SlideDown;
      c.SlideDown = SlideChange(c.Period, x, RowEffect::SlideDown);
      break;
    case effect::SampleOffset:
      c.Position = uint32_t{x} << 24;  // byte 256 x, fraction 0
      break;
    case effect::PositionJump:
      s.Row = RowsPerPattern;
      s.OrderPosition = x;
      break;
    case effect::SetVolume:
      c.Volume = x;  // not limited to 64
      break;
    case effect::PatternBreak:
      s.Row = RowsPerPattern;  // the break row in x is not used
      break;
    case effect::Extended:
      if ((x >> 4) == effect::NoteCut) c.Volume = 0;
      break;
    case effect::SetSpeedOrTempo:
      if (x < effect::FirstTempo) SetSpeed(s, x);
      else SetTempo(s, x);
      break;
    default: break;
  }
}

}  // namespace player
