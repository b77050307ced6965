// SPDX-License-Identifier: MIT
#include "player/sequencer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "pc/timeline.h"
#include "player/channel_mixer.h"
#include "player/control.h"
#include "player/effects.h"
#include "player/state.h"
#include "sound/driver_state.h"

namespace player {

namespace {

constexpr uint8_t StartSpeed = 6;
constexpr uint8_t StartTempo = 125;

// Mended: missing pattern plays empty. An order entry naming a pattern that was not loaded
// plays as an empty pattern: the channels ring on and nothing new starts.
void CopyPattern(State& s, uint8_t pattern) {
  if (pattern < s.PatternCount) std::memcpy(s.PatternBuffer, pc::Ptr(s.PatternBlocks[pattern]), PatternBytes);
  else std::memset(s.PatternBuffer, 0, PatternBytes);
}

// Mended: song position past 128 ends the song. Positions beyond the order list count as past
// the song's end.
void NextOrderPosition(State& s) {
  ++s.OrderPosition;
  if (s.OrderPosition <= s.SongLength && s.OrderPosition <= OrderCount) {
    CopyPattern(s, s.OrderList[s.OrderPosition]);
  } else if (s.LoopSong) {
    s.OrderPosition = 1;  // the module's restart byte is not used
    CopyPattern(s, s.OrderList[1]);
  } else {
    if (s.EndOfSong != nullptr) s.EndOfSong();  // Mended: missing end-of-song hook not called.
    s.SongStopped = true;                       // the rest of this row still runs on the unchanged pattern
  }
}

// The row just decoded on the machine's timeline: its place (rows counted from 0, as trackers
// show them) and each channel's effect column ("C40"; "..." for none).
void TimelineRow(const State& s) {
  if (!pc::timeline::On(pc::TimelineLane::Rows)) return;
  char text[MaxChannels][4];
  std::string_view effects[MaxChannels];
  const int channels = std::min(int{s.ChannelCount}, MaxChannels);
  for (int ch = 1; ch <= channels; ++ch) {
    const Cell cell = DecodeCell(CellAt(s.PlayRow, ch));
    if (cell.Effect == 0 && cell.Param == 0) {
      effects[ch - 1] = "...";
    } else {
      std::snprintf(text[ch - 1], sizeof text[0], "%X%02X", cell.Effect & 0xF, cell.Param);
      effects[ch - 1] = std::string_view(text[ch - 1], 3);
    }
  }
  const uint8_t pattern = s.OrderPosition <= OrderCount ? s.OrderList[s.OrderPosition] : 0;
  pc::timeline::RowDecoded(static_cast<uint8_t>(s.OrderPosition), pattern, static_cast<uint8_t>(s.PlayRow - 1), effects,
                           channels);
}

void Trigger(State& s, int ch) {
  ChannelState& c = s.Channels[ch];
  const SampleInfo& sample = s.Samples[c.RowSample];
  c.Route = sound::Driver().Stereo ? StereoRoutes[ch] : Route::Left;
  c.CurrentSample = c.RowSample;
  c.Data = sample.Data;
  c.Length = sample.Length;
  c.Position = 0;
  c.Volume = sample.Volume;
}

}  // namespace

const uint8_t* CellAt(uint16_t row, int ch) {
  return Current().PatternBuffer + RowBytes * (row - 1u) + CellBytes * (ch - 1u);
}

// Kept quirk: row 2 replaced before it is heard. The refill request that preparation leaves
// standing lets the second tick after the start decode row 3 before row 2 has been played, and
// the third mixes it over row 2.
// Mended: first rows played as mixed. A first row shorter than about three ticks lets the card
// start the half that holds row 2 between the decoding of row 3 and its mix. The row decoded
// ahead so (while the half last mixed has not been started) keeps its length from the card
// until it is mixed, so that the card plays row 2 at row 2's length; and if the card started
// that half meanwhile, the mix of row 3 fills the half it freed and serves its refill request.
void PlayerTick() {
  State& s = Current();
  if (s.SchedulerBusy || s.SongStopped) return;
  s.SchedulerBusy = true;
  sound::SbDriverState& driver = sound::Driver();
  if (s.SchedulerPhase == Phase::MixNext) {
    if (s.DecodedAhead) driver.BlockLength = s.AheadLength;
    Mixdown();
    s.MixedIntoA = driver.NextBufferA;
    if (s.DecodedAhead && driver.RefillRequest) driver.RefillRequest = false;
    s.DecodedAhead = false;
    s.SchedulerPhase = Phase::AwaitBlock;
  } else if (driver.RefillRequest) {
    const bool ahead = s.StandingRefill && driver.NextBufferA == s.MixedIntoA;
    s.StandingRefill = false;
    const uint16_t mixed_length = driver.BlockLength;
    RowStep();
    UpdateChannels();
    if (ahead) {
      s.DecodedAhead = true;
      s.AheadLength = driver.BlockLength;
      driver.BlockLength = mixed_length;
    }
    s.SchedulerPhase = Phase::MixNext;
    driver.RefillRequest = false;
    if (s.FadeOut && s.MasterVolume >= 2) s.MasterVolume = static_cast<uint8_t>(s.MasterVolume - 2);
  }
  s.SchedulerBusy = false;
}

void RowStep() {
  State& s = Current();
  ++s.Row;
  if (s.Row > RowsPerPattern) s.Row = 1;
  s.PlayRow = s.Row;
  if (s.Row == 1) NextOrderPosition(s);
  for (int ch = 1; ch <= s.ChannelCount; ++ch) {
    ChannelState& c = s.Channels[ch];
    c.EffectKind = RowEffect::None;
    const uint8_t sample = DecodeCell(CellAt(s.PlayRow, ch)).Sample;
    // Mended: sample number above 31 is no note. The cell plays as one without a note.
    c.RowSample = sample <= SampleCount ? sample : 0;
    if (c.RowSample != 0) Trigger(s, ch);
    ApplyRowEffect(ch);
  }
  TimelineRow(s);
}

void UpdateChannels() {
  State& s = Current();
  for (int ch = 1; ch <= s.ChannelCount; ++ch) {
    ChannelState& c = s.Channels[ch];
    if (c.RowSample != 0) {
      c.Period = DecodeCell(CellAt(s.PlayRow, ch)).Period;
      c.Step = PeriodToStep(c.Period);
    }
    if (c.CurrentSample != 0) {
      const SampleInfo& sample = s.Samples[c.CurrentSample];
      c.LoopStart = sample.LoopStart;
      c.LoopLength = sample.LoopLength;
      ApplySlide(c);
    }
  }
}

void SetRowLength(uint16_t lower_bound) {
  const State& s = Current();
  uint32_t length = uint32_t{s.RowUnits} * s.UnitSamples;
  sound::Driver().BlockLength = static_cast<uint16_t>(std::clamp<uint32_t>(length, lower_bound, MaxBlockLength));
}

void SetStartTiming() {
  State& s = Current();
  s.Speed = StartSpeed;
  s.RowUnits = static_cast<uint16_t>(StartSpeed * 100 / 11);
  s.Tempo = StartTempo;
  SetUnitSamples(static_cast<uint16_t>(sound::Driver().MixingRateHz / (4u * StartTempo)));
  SetRowLength(PrepareMinBlockLength);
}

}  // namespace player
