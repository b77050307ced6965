// SPDX-License-Identifier: MIT
#pragma once
// The channel mixer: semitone pitch through two tables, 16-bit accumulators that start at
// 8080h, and a mixdown that keeps the low byte of the shifted sum without clipping.

#include <cstdint>
#include <span>

#include "common/cpu_level.h"

#include "player/state.h"

namespace player {

// Periods of notes 1..70, falling (entry 0 unused). There is no entry between 1078 and 961.
inline constexpr uint16_t PeriodTable[71] = {
    0,   1712, 1616, 1525, 1440, 1359, 1283, 1211, 1143, 1078, 961, 907, 856, 808, 763, 720, 679, 641,
    605, 571,  539,  509,  480,  453,  428,  404,  381,  360,  340, 321, 303, 286, 270, 254, 240, 227,
    214, 202,  191,  180,  170,  160,  151,  143,  135,  127,  120, 113, 107, 101, 95,  90,  85,  80,
    76,  71,   67,   64,   60,   57,   54,   51,   48,   45,   43,  40,  38,  36,  34,  32,  30,
};
constexpr int16_t PeriodEntries = 70;

// 16.16 steps one semitone apart, entries 1..99 (entry 0 unused): entry k is about
// 65536 x 2^((k - 36) / 12). The whole octaves above 16384 are one less than the power of two.
inline constexpr uint32_t StepTable[100] = {
    0,       8679,    9195,    9742,    10321,   10935,   11585,   12274,   13004,   13777,   14596,   15464,   16384,
    17358,   18390,   19484,   20643,   21870,   23170,   24548,   26008,   27554,   29193,   30929,   32767,   34716,
    36781,   38968,   41285,   43739,   46341,   49097,   52016,   55108,   58386,   61858,   65535,   69433,   73562,
    77936,   82570,   87480,   92682,   98193,   104032,  110218,  116772,  123715,  131071,  138866,  147123,  155872,
    165140,  174960,  185364,  196386,  208064,  220436,  233544,  247431,  262143,  277732,  294247,  311744,  330281,
    349920,  370728,  392772,  416128,  440872,  467088,  494862,  524287,  555464,  588493,  623487,  660561,  699841,
    741455,  785544,  832255,  881744,  934175,  989724,  1048575, 1110928, 1176987, 1246974, 1321123, 1399681, 1482910,
    1571089, 1664511, 1763488, 1868350, 1979448, 2097151, 2221855, 2353974, 2493948,
};
constexpr int16_t StepEntries = 99;

// A sample ends this many bytes before its last byte; a loop shorter than MinLoopBytes is none.
constexpr uint16_t EndThresholdBytes = 20;
constexpr uint16_t MinLoopBytes = 10;

// Accumulator of each channel (1..8) when stereo output is on; with it off every channel
// goes left.
inline constexpr Route StereoRoutes[MaxChannels + 1] = {Route::Silent, Route::Left,  Route::Left,
                                                        Route::Right,  Route::Right, Route::Left,
                                                        Route::Left,   Route::Right, Route::Right};

// The first note (1..70) whose period is below p, or -1 when none is (p of 30 or less).
int16_t NoteIndex(uint16_t period);

// StepTable entry k. Entries below 1 are the ones an octave (twelve entries) higher, halved,
// so that the lowest notes keep their pitch at the higher mixing rates.
uint32_t StepEntry(int32_t k);

// The 16.16 step of a period at the current RateOffset; 0 for a period without a note.
uint32_t PeriodToStep(uint16_t period);

// The versions of the voices' inner loop and of the mono mixdown's output bytes, the fastest
// first; each gives exactly the plain one's words and bytes ("scalar", last, runs everywhere). The mixer uses the fastest supported one of
// at most cpu::Chosen()'s level (MODE13_CPU) until UseMixerPath names another (supported) one.
struct MixerPath {
  const char* Name;
  cpu::Level Level;  // the instructions it needs
  bool (*Supported)();
};
std::span<const MixerPath> MixerPaths();
const MixerPath& FastestMixerPath(cpu::Level level);
const MixerPath& ActiveMixerPath();
void UseMixerPath(const MixerPath& path);

// Adds channel ch (1..8) into its accumulator for `count` output samples from word 0.
void MixChannel(int ch, uint16_t count);

// One block of BlockLength output samples into the half named by NextBufferA.
void MixdownMono();
void MixdownStereo();
// The variant the loader chose.
void Mixdown();

}  // namespace player
