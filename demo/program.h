// SPDX-License-Identifier: MIT
#pragma once
// The program's entry and whole life: start-up in the fixed module order, the show, the
// tear-down in reverse, the end screen.

#include <cstdint>

#include "assets/module/embedded_module.h"
#include "demo/show.h"
#include "music/lifecycle.h"
#include "pc/address_space.h"

namespace demo {

struct State {
  bool SoundPresent = false;
  int16_t ModuleResult = 0;
  // The program's four buffers, in the order they are allocated.
  pc::FarPtr ScrollStrip;  // 320 x 35
  pc::FarPtr GlyphCell;    // 16 x 30
  pc::FarPtr WorkFrame;    // the frame being composed
  pc::FarPtr PictureCopy;  // the background picture
};
const State& Current();

// The mixing rate the show plays at: code 22 of the driver's rate table.
constexpr uint8_t MixingRateCode = 22;
constexpr uint16_t MixingRateHz = music::RateHzOf(MixingRateCode);
static_assert(MixingRateHz != 0, "the rate code is a row of the rate table");

// Retraces from the key that ends the main scene to the end of the program (a recording's
// estimate of its length): the wave-out, one retrace a frame; the palette fade-out, 64 rounds
// of 255 entries at 7 port accesses of about 1 us, 0.11 s or 8 retraces; the end screen, its
// delays of 1.1 s and the printing, about 80 retraces.
constexpr uint32_t RetracesAfterSceneEnd = WaveOutFrames + 8 + 80;

constexpr uint16_t ScrollStripBytes = 11200;
constexpr uint16_t GlyphCellBytes = 480;

// What a run plays: the built-in module, unless a test hands the program another one (one that
// fails to prepare, say). It holds for every later run until it is set again.
struct RunConfig {
  const uint8_t* Module = assets::EmbeddedModule;
  uint16_t ModuleBytes = assets::EmbeddedModuleSize;
};
void Configure(const RunConfig& config);

// The program's main function, run by pc::RunProgram.
void Main();

// The start-up half of Main, up to the installed frame clock at the frame rate (what the
// show's frames need; the benchmark starts from here).
void StartUp();

}  // namespace demo
