// SPDX-License-Identifier: MIT
#pragma once
// One module image through the loader and the first rows of playback, checking what the loader
// promises for any bytes at all:
//   - it reads nothing outside the image (the image is an exactly sized heap block, so
//     AddressSanitizer sees a read past its end);
//   - what it allocates is bounded by the image's size, and a refusal leaves nothing allocated;
//   - a module it accepts can be played: the player's row steps and mixdowns read no byte
//     outside the sample and pattern blocks. Under AddressSanitizer the rest of the simulated
//     PC's memory is poisoned while the rows play, so such a read is reported where it happens;
//   - unloading gives back every block it took.
// Shared by the libFuzzer target and by the test that replays the fixtures it found.

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "memory/allocation.h"
#include "pc/address_space.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "player/channel_mixer.h"
#include "player/control.h"
#include "player/loader.h"
#include "player/sequencer.h"
#include "player/state.h"
#include "sound/driver_state.h"

namespace module_check {

// Rows played after a successful load: long enough to run samples into their ends and loops at
// high notes, short enough to keep the fuzzer fast.
constexpr int PlayedRows = 16;
constexpr uint32_t ParagraphBytes = 16;

namespace detail {

struct Run {
  const uint8_t* Data = nullptr;
  uint16_t Size = 0;
  bool Loaded = false;
  std::string Problem;
};
inline Run g_run;

// Bytes of DOS memory a block of `size` bytes takes: the memory manager asks for size / 16 + 1
// paragraphs, and DOS puts its control block in front.
inline uint32_t BlockCost(uint32_t size) { return (size / ParagraphBytes + 2) * ParagraphBytes; }

inline void Unpoison(pc::FarPtr block, uint32_t bytes) {
  if (bytes != 0) ASAN_UNPOISON_MEMORY_REGION(pc::Ptr(block), bytes);
}

// Everything but the blocks the player may touch while it plays becomes unaddressable.
inline void PoisonAllButPlayerBlocks() {
  const player::State& s = player::Current();
  const sound::SbDriverState& driver = sound::Driver();
  ASAN_POISON_MEMORY_REGION(pc::Memory(), pc::AddressSpaceBytes);
  Unpoison(s.LeftAccumulator, player::MixBufferBytes);
  Unpoison(s.RightAccumulator, player::MixBufferBytes);
  Unpoison(driver.DmaBufferA, player::MixBufferBytes);
  Unpoison(driver.DmaBufferB, player::MixBufferBytes);
  for (int p = 0; p < s.PatternCount; ++p) Unpoison(s.PatternBlocks[p], player::PatternBytes);
  for (int n = 1; n <= player::SampleCount; ++n)
    if (!s.Samples[n].Data.IsNil()) Unpoison(s.Samples[n].Data, s.Samples[n].Length);
}

inline void Fail(const std::string& what) {
  if (g_run.Problem.empty()) g_run.Problem = what;
}

// What the intro does to play a module, on the player's side, at 22,222 Hz.
inline void PlayRows() {
  player::SetRateOffset(19);
  player::SetUnitSamples(44);
  sound::Driver().MixingRateHz = 22222;
  player::Current().MasterVolume = 64;
  player::SetStartTiming();
  player::RowStep();
  player::UpdateChannels();
  for (int row = 0; row < PlayedRows && !player::Current().SongStopped; ++row) {
    player::Mixdown();
    sound::Driver().NextBufferA = !sound::Driver().NextBufferA;
    player::RowStep();
    player::UpdateChannels();
  }
}

inline void ProgramMain() {
  memory::Init();
  sound::Driver() = sound::SbDriverState{};
  // Odd sizes take the stereo mixdown, even ones the mono one: both get fuzzed.
  sound::Driver().Stereo = (g_run.Size & 1) != 0;
  player::Init();
  const uint32_t free_before = pc::dos::FreeParagraphs();

  // As preparing a module does: the source, the module marked loaded, the player reset.
  player::OpenSource(g_run.Data, g_run.Size);
  player::Current().ModuleLoaded = true;
  player::ResetPlayer();
  if (!player::LoadModule()) {
    if (pc::dos::FreeParagraphs() != free_before) Fail("a refused module left blocks allocated");
    return;
  }

  g_run.Loaded = true;
  const player::State& s = player::Current();
  uint32_t sample_bytes = 0;
  for (int n = 1; n <= player::SampleCount; ++n) sample_bytes += s.Samples[n].Length;
  if (sample_bytes > g_run.Size) Fail("the samples hold more bytes than the module");
  if (uint32_t{s.PatternCount} * s.FilePatternSize > g_run.Size) Fail("more patterns than the module holds");
  if (s.ChannelCount != 4 && s.ChannelCount != 8) Fail("a channel count other than 4 or 8");
  // Each stored pattern takes a 2048-byte block for at least 1024 bytes of the module, each
  // sample as many bytes as it has there; the rest is rounding and control blocks.
  const uint32_t taken = (free_before - pc::dos::FreeParagraphs()) * ParagraphBytes;
  if (taken > 3u * g_run.Size + (player::SampleCount + 1) * BlockCost(ParagraphBytes))
    Fail("the loader took " + std::to_string(taken) + " bytes for a module of " + std::to_string(g_run.Size));

  PoisonAllButPlayerBlocks();
  PlayRows();
  ASAN_UNPOISON_MEMORY_REGION(pc::Memory(), pc::AddressSpaceBytes);

  player::UnloadModule();
  if (pc::dos::FreeParagraphs() != free_before) Fail("unloading did not give back every block");
}

}  // namespace detail

// Empty when every promise held, otherwise what broke; `loaded` tells whether the loader took the
// module.
inline std::string LoadAndPlay(const uint8_t* data, size_t size, bool* loaded = nullptr) {
  if (loaded) *loaded = false;
  if (size > UINT16_MAX) return "";  // a module is at most 65,535 bytes: the caller's size is 16-bit
  detail::g_run = detail::Run{data, static_cast<uint16_t>(size), false, ""};
  pc::Boot(pc::MachineConfig{});
  // Running out of memory would end the program through its fatal stop (exit code 1).
  if (pc::RunProgram(detail::ProgramMain) != 0) detail::Fail("the program ended through its fatal stop");
  if (loaded) *loaded = detail::g_run.Loaded;
  return detail::g_run.Problem;
}

}  // namespace module_check
