// SPDX-License-Identifier: MIT
#include "player/control.h"

#include <cstring>

#include "memory/allocation.h"
#include "sound/blocks.h"
#include "sound/driver_state.h"

namespace player {

namespace {
State g;
}

State& Current() { return g; }

void Init() {
  g = State{};
  AllocateBuffers();
  sound::Driver().NextBufferA = true;
}

void AllocateBuffers() {
  sound::SbDriverState& driver = sound::Driver();
  memory::Allocate(g.LeftAccumulator, MixBufferBytes);
  memory::Allocate(g.RightAccumulator, MixBufferBytes);
  // The playback halves must not cross a 64 KiB page: the 8237 would wrap inside it.
  sound::AllocateDmaBuffer(driver.DmaBufferA);
  sound::AllocateDmaBuffer(driver.DmaBufferB);
}

void SetEndOfSongHook(EndOfSongHook hook) { g.EndOfSong = hook; }
void SetLoopSong(uint8_t loop) { g.LoopSong = loop != 0; }
void SetRowUnits(uint16_t row_units) { g.RowUnits = row_units; }
void SetUnitSamples(uint16_t unit_samples) { g.UnitSamples = unit_samples; }
void SetRateOffset(uint16_t rate_offset) { g.RateOffset = rate_offset; }

void ResetPlayer() {
  for (int ch = 1; ch <= MaxChannels; ++ch) g.Channels[ch].CurrentSample = 0;
  std::memset(g.PatternBuffer, 0, PatternBytes);
  g.StandingRefill = true;  // preparation leaves a refill request standing
  g.DecodedAhead = false;
}

void UnloadModule() {
  if (g.ModuleLoaded && g.PatternCount != 0)
    for (int p = 0; p < g.PatternCount; ++p) {
      memory::Release(g.PatternBlocks[p]);
      g.PatternBlocks[p] = {};
    }
  // Mended: UnloadModule releases once. Blocks are forgotten once given back, so a second
  // unload gives back nothing.
  for (int n = 1; n <= SampleCount; ++n) {
    memory::Release(g.Samples[n].Data);
    g.Samples[n].Data = {};
  }
  g.ModuleUnloaded = true;
}

}  // namespace player
