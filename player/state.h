// SPDX-License-Identifier: MIT
#pragma once
// The module player's one record: the loaded module's tables, the eight channels, the
// sequencer's position and timing, and the scheduler. Every file of the player works on it
// through Current(); the sound driver reads and writes the fields it shares with the player
// (MasterVolume, FadeOut, SchedulerPhase, ModuleLoaded, RowUnits).
//
// Tables that mirror the module format count from 1, as the format does: Samples[1..31],
// OrderList[1..128], Channels[1..8]; entry 0 of each is unused.

#include <cstdint>

#include "pc/address_space.h"

namespace player {

constexpr int MaxChannels = 8;
constexpr int SampleCount = 31;           // samples 1..31 of the 31-sample layout
constexpr int SampleTableEntries = 64;    // declared capacity of the sample tables
constexpr int OrderCount = 128;           // order positions 1..128
constexpr int PatternBlockEntries = 129;  // PatternBlocks 0..128
constexpr uint16_t RowsPerPattern = 64;
constexpr uint16_t RowBytes = 32;                             // eight cells of 4 bytes, whatever the channel count
constexpr uint16_t PatternBytes = RowsPerPattern * RowBytes;  // 2048
constexpr uint16_t CellBytes = 4;
constexpr uint16_t TitleChars = 20;
constexpr uint16_t SampleNameChars = 22;

// The accumulators and the DMA halves: 8000 bytes each, which hold the longest block (4000
// frames) as 16-bit words or as stereo byte pairs.
constexpr uint16_t MixBufferBytes = 8000;
constexpr uint16_t MaxBlockLength = 4000;

// One pattern entry (4 bytes in the file and in the pattern buffer).
struct Cell {
  uint8_t Sample = 0;   // 0 = none
  uint16_t Period = 0;  // 0 = none
  uint8_t Effect = 0;   // 0..15
  uint8_t Param = 0;
};

// b0: sample bits 4..7 and period bits 8..11; b1: period bits 0..7;
// b2: sample bits 0..3 and the effect; b3: the parameter.
inline Cell DecodeCell(const uint8_t* b) {
  return Cell{static_cast<uint8_t>((b[0] & 0xF0) | (b[2] >> 4)), static_cast<uint16_t>(((b[0] & 0x0F) << 8) | b[1]),
              static_cast<uint8_t>(b[2] & 0x0F), b[3]};
}

enum class Route : uint8_t { Silent, Left, Right };

// The effect of the row being played that UpdateChannels applies: a channel's EffectKind.
enum class RowEffect : uint8_t { None = 0, SlideUp = 1, SlideDown = 2 };

enum class Phase : uint8_t { MixNext, AwaitBlock };

struct ChannelState {
  uint8_t CurrentSample = 0;  // sample the channel plays; 0 = none since the last reset
  uint8_t RowSample = 0;      // sample number of the channel's cell in the row being played
  uint16_t Period = 0;        // period of the last cell that named a sample
  uint32_t Step = 0;          // 16.16: sample bytes per output sample
  uint32_t Position = 0;      // 16.16: byte index in the sample and its fraction
  uint16_t Length = 0;        // bytes
  uint16_t LoopStart = 0;     // bytes
  uint16_t LoopLength = 0;    // bytes
  uint8_t Volume = 0;         // 64 plays the sample at its own level
  pc::FarPtr Data;            // the sample's block
  player::Route Route = player::Route::Silent;
  RowEffect EffectKind = RowEffect::None;
  int32_t SlideUp = 0;  // step change per row
  int32_t SlideDown = 0;
};

struct SampleInfo {
  uint16_t Length = 0;      // bytes (the file's word count x 2)
  uint8_t Volume = 0;       // as stored, 0..64 by convention
  uint16_t LoopStart = 0;   // bytes
  uint16_t LoopLength = 0;  // bytes
  pc::FarPtr Data;          // exactly Length bytes of signed 8-bit sample values
  uint8_t Name[SampleNameChars] = {};
};

// The module bytes being read, with a read offset. A read that would pass the end copies
// nothing and raises InputError.
struct ModuleSource {
  const uint8_t* Bytes = nullptr;
  uint16_t Size = 0;
  uint16_t Offset = 0;
  bool InputError = false;
};

using EndOfSongHook = void (*)();

struct State {
  ModuleSource Source;

  // The loaded module.
  SampleInfo Samples[SampleTableEntries] = {};
  uint8_t Title[TitleChars] = {};
  uint8_t ChannelCount = 4;
  uint16_t FilePatternSize = 1024;  // bytes of one pattern in the file
  uint8_t MixShift = 2;
  uint8_t PatternCount = 0;
  pc::FarPtr PatternBlocks[PatternBlockEntries] = {};
  uint8_t OrderList[OrderCount + 1] = {};
  uint8_t SongLength = 0;
  bool StereoMixdown = false;  // chosen by the loader from the driver's Stereo

  ChannelState Channels[MaxChannels + 1] = {};

  // Sequencer.
  uint8_t PatternBuffer[PatternBytes] = {};
  uint16_t Row = 0;  // 1..64 during play, 0 before the first row
  uint16_t PlayRow = 0;
  uint16_t OrderPosition = 0;  // 1-based, 0 before the first row
  uint8_t Speed = 6;
  uint8_t Tempo = 125;
  uint16_t RowUnits = 0;      // tenths of a tracker tick per row
  uint16_t UnitSamples = 10;  // output samples per unit
  uint16_t RateOffset = 5;    // semitone offset of the mixing rate (10,000 Hz)
  bool LoopSong = true;
  EndOfSongHook EndOfSong = nullptr;
  bool SongStopped = false;
  uint8_t MasterVolume = 63;
  bool FadeOut = false;

  // Scheduler.
  bool SchedulerBusy = false;
  Phase SchedulerPhase = Phase::MixNext;
  // The row decoded ahead at the start (player/sequencer.cpp, PlayerTick).
  bool StandingRefill = false;  // preparation's refill request, not yet served
  bool MixedIntoA = false;      // NextBufferA at the last mix: the half it went into
  bool DecodedAhead = false;    // the row decoded is meant for a half not yet started
  uint16_t AheadLength = 0;     // its length, the card's once it is mixed

  // Not each other's opposite: ModuleLoaded is set once a module has been taken for playback
  // (by preparation and by playback start) and never cleared; ModuleUnloaded is set once
  // UnloadModule has given its blocks back. The exit handler unloads when the first is set and
  // the second is not.
  bool ModuleLoaded = false;
  bool ModuleUnloaded = false;

  pc::FarPtr LeftAccumulator;  // 4000 words each
  pc::FarPtr RightAccumulator;
};

State& Current();

}  // namespace player
