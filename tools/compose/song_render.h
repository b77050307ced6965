// SPDX-License-Identifier: MIT
#pragma once
// Plays the built-in module through the player, row after row: prepared as the intro prepares
// it (rate code 22, 22,222 Hz), then for each row its mixdown into the DMA half and the next
// row step, until the song comes back to row 1 of order position 1. Every row is mixed once
// and in order, as the card plays them in the steady state. Used by mode13_render_module and
// by the module's tests, so that both hear the same thing.

#include <cstdint>
#include <cstring>
#include <vector>

#include "assets/module/embedded_module.h"
#include "memory/allocation.h"
#include "music/lifecycle.h"
#include "music/prepare.h"
#include "pc/address_space.h"
#include "pc/machine.h"
#include "player/channel_mixer.h"
#include "player/sequencer.h"
#include "player/state.h"
#include "sound/driver_state.h"

namespace compose {

constexpr uint8_t IntroRateCode = 22;
// The mixdown starts every accumulator word at 8080h; four channels' contributions (MixShift 2)
// that add up to this much or more make the output byte wrap to a small value.
constexpr uint16_t AccumulatorStart = 0x8080;
constexpr uint16_t WrapSum = 896;
// Far more rows than a song of the format can hold between two visits to its first row.
constexpr uint32_t MaxSongRows = 128 * 64;

struct SongRender {
  bool Prepared = false;
  bool Looped = false;  // came back to row 1 of order position 1
  uint32_t Rows = 0;
  uint32_t Wraps = 0;  // output samples whose channel sum reached WrapSum
  uint16_t RateHz = 0;
  std::vector<uint8_t> Output;  // 8-bit unsigned mono
};

// `visit_row(state)` runs after each row step and channel update, before that row is mixed.
template <typename RowVisitor>
SongRender RenderSong(RowVisitor&& visit_row) {
  SongRender r;
  pc::Boot(pc::MachineConfig{});
  memory::Init();
  music::StartUp();
  r.Prepared =
      music::PrepareModule(assets::EmbeddedModule, assets::EmbeddedModuleSize, IntroRateCode) == music::PrepareOk;
  if (!r.Prepared) return r;
  player::State& s = player::Current();
  sound::SbDriverState& driver = sound::Driver();
  s.MasterVolume = music::StartMasterVolume;  // as playback starts
  r.RateHz = driver.MixingRateHz;
  visit_row(s);
  while (r.Rows < MaxSongRows) {
    player::Mixdown();
    const uint16_t count = driver.BlockLength;
    const uint8_t* half = pc::Ptr(driver.NextBufferA ? driver.DmaBufferA : driver.DmaBufferB);
    r.Output.insert(r.Output.end(), half, half + count);
    const uint8_t* words = pc::Ptr(s.LeftAccumulator);
    for (uint16_t k = 0; k < count; ++k) {
      uint16_t w;
      std::memcpy(&w, words + 2 * k, sizeof w);
      if (static_cast<uint16_t>(w - AccumulatorStart) >= WrapSum) ++r.Wraps;
    }
    ++r.Rows;
    player::RowStep();
    player::UpdateChannels();
    if (s.Row == 1 && s.OrderPosition == 1) {
      r.Looped = true;
      break;
    }
    visit_row(s);
  }
  return r;
}

inline SongRender RenderSong() {
  return RenderSong([](const player::State&) {});
}

}  // namespace compose
