#include "player/mixer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "player/state.h"
#include "sound/driver_state.h"

namespace player {

// Accumulator words are stored little-endian in the PC's memory, as the host reads them.
static_assert(std::endian::native == std::endian::little);

namespace {

inline uint16_t LoadWord(const uint8_t* p) {
  uint16_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
inline void StoreWord(uint8_t* p, uint16_t w) { std::memcpy(p, &w, sizeof w); }

// (byte XOR 80h) x volume SHR 6: an 8 x 8-bit unsigned product, 0..1016.
inline uint16_t Contribution(uint8_t sample_byte, uint8_t volume) {
  return static_cast<uint16_t>((unsigned{static_cast<uint8_t>(sample_byte ^ 0x80u)} * volume) >> 6);
}

inline void AddContribution(uint8_t* word, uint16_t contribution) {
  StoreWord(word, static_cast<uint16_t>(LoadWord(word) + contribution));  // modulo 65536
}

void Silence(ChannelState& c) {
  c.Route = Route::Silent;
  c.Volume = 0;
}

// ((word SHR MixShift) AND FFh) x MasterVolume SHR 6, low 8 bits: not clipped, on purpose.
inline uint8_t OutputByte(uint16_t word, uint8_t shift, uint8_t master_volume) {
  return static_cast<uint8_t>(((unsigned{word} >> shift) & 0xFFu) * master_volume >> 6);
}

uint16_t BlockCount() { return std::min(sound::Sb().BlockLength, MaxBlockLength); }

uint8_t* OutputHalf() {
  const sound::SbDriverState& sb = sound::Sb();
  return pc::Ptr(sb.NextBufferA ? sb.DmaBufferA : sb.DmaBufferB);
}

}  // namespace

int16_t NoteIndex(uint16_t period) {
  for (int16_t i = 1; i <= PeriodEntries; ++i)
    if (PeriodTable[i] < period) return i;
  return -1;
}

uint32_t StepEntry(int32_t k) {
  if (k >= 1) return StepTable[std::min<int32_t>(k, StepEntries)];
  int32_t octaves = (12 - k) / 12;  // smallest count that brings k into 1..12
  return octaves >= 32 ? 0 : StepTable[k + 12 * octaves] >> octaves;
}

uint32_t PeriodToStep(uint16_t period) {
  int16_t n = NoteIndex(period);
  if (n < 0) return 0;
  return StepEntry(int32_t{n} + 13 - Current().RateOffset);
}

void MixChannel(int ch, uint16_t count) {
  State& s = Current();
  ChannelState& c = s.Channels[ch];
  if (c.Route == Route::Silent) return;
  // A sample under 20 bytes has nothing before its end threshold: it ends at once rather
  // than let the wrapped threshold read past its block.
  if (c.Length < EndThresholdBytes) {
    Silence(c);
    return;
  }
  const uint16_t end = static_cast<uint16_t>(c.Length - EndThresholdBytes);
  const uint64_t end_position = uint64_t{end} << 16;
  // A loop that starts beyond the sample's last byte would read outside it: treated as none.
  const bool loops = c.LoopLength >= MinLoopBytes && c.LoopStart < c.Length;
  const uint8_t* data = pc::Ptr(c.Data);
  uint8_t* word = pc::Ptr(c.Route == Route::Right ? s.RightAccumulator : s.LeftAccumulator);
  const uint8_t volume = c.Volume;
  const uint32_t step = c.Step;
  uint32_t position = c.Position;

  uint16_t k = 0;
  while (k < count) {
    if ((position >> 16) >= end) {
      if (!loops) {
        Silence(c);
        break;
      }
      // The jump back keeps the fraction; the byte at the loop start plays without a new test.
      position = (uint32_t{c.LoopStart} << 16) | (position & 0xFFFFu);
      AddContribution(word + 2u * k, Contribution(data[position >> 16], volume));
      position += step;
      ++k;
      continue;
    }
    // Samples left before the end test fires again; until then no test is needed.
    uint32_t left = count - k;
    uint32_t run = left;
    if (step != 0) run = static_cast<uint32_t>(std::min<uint64_t>(left, (end_position - position + step - 1) / step));
    uint8_t* w = word + 2u * k;
    for (uint32_t i = 0; i < run; ++i, w += 2) {
      AddContribution(w, Contribution(data[position >> 16], volume));
      position += step;
    }
    k = static_cast<uint16_t>(k + run);
  }
  c.Position = position;
}

void MixdownMono() {
  State& s = Current();
  const uint16_t count = BlockCount();
  uint8_t* out = OutputHalf();
  uint8_t* left = pc::Ptr(s.LeftAccumulator);
  std::memset(left, 0x80, MixBufferBytes);  // every word 8080h
  for (int ch = 1; ch <= s.ChannelCount; ++ch) MixChannel(ch, count);
  for (uint16_t k = 0; k < count; ++k) out[k] = OutputByte(LoadWord(left + 2u * k), s.MixShift, s.MasterVolume);
}

void MixdownStereo() {
  State& s = Current();
  const uint16_t count = BlockCount();
  uint8_t* out = OutputHalf();
  uint8_t* left = pc::Ptr(s.LeftAccumulator);
  uint8_t* right = pc::Ptr(s.RightAccumulator);
  std::memset(left, 0x80, MixBufferBytes);
  std::memset(right, 0x80, MixBufferBytes);
  for (int ch = 1; ch <= s.ChannelCount; ++ch) MixChannel(ch, count);
  for (uint16_t k = 0; k < count; ++k) {
    out[2u * k] = OutputByte(LoadWord(left + 2u * k), s.MixShift, s.MasterVolume);
    out[2u * k + 1] = OutputByte(LoadWord(right + 2u * k), s.MixShift, s.MasterVolume);
  }
}

void Mixdown() {
  if (Current().StereoMixdown)
    MixdownStereo();
  else
    MixdownMono();
}

}  // namespace player
