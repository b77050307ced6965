// SPDX-License-Identifier: MIT
#include "player/channel_mixer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <type_traits>

#include "player/state.h"
#include "sound/driver_state.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

void Silence(ChannelState& c) {
  c.Route = Route::Silent;
  c.Volume = 0;
}

// A sounding channel while a block is mixed.
struct Voice {
  ChannelState* Channel;
  const uint8_t* Data;
  uint32_t Position;
  uint32_t Step;
  uint16_t End;  // Length - 20: the end threshold
  bool Loops;
  uint8_t Volume;
  uint16_t Levels[256];  // the contribution of each sample byte at the channel's volume
};

// Samples from `position` on that lie below the end threshold, at most `left`.
uint32_t SamplesBeforeEnd(uint32_t position, uint32_t step, uint16_t end, uint32_t left) {
  const uint64_t end_position = uint64_t{end} << 16;
  if (position >= end_position) return 0;
  if (step == 0) return left;
  return static_cast<uint32_t>(std::min<uint64_t>(left, (end_position - position + step - 1) / step));
}

typedef uint32_t FourLanes __attribute__((vector_size(16)));
typedef uint32_t EightLanes __attribute__((vector_size(32)));

// `run` samples of N voices, none of which reaches its end threshold on the way, added into
// consecutive accumulator words from `word`. The voices' sum is added once per word: the same
// as adding them one after the other, modulo 65536. The positions advance side by side.
template <int N>
void MixRun(Voice* v, uint8_t* word, uint32_t run) {
  using Lanes = std::conditional_t<N == 4, FourLanes, EightLanes>;
  const uint8_t* data[N];
  Lanes position, step;
  for (int j = 0; j < N; ++j) {
    data[j] = v[j].Data;
    position[j] = v[j].Position;
    step[j] = v[j].Step;
  }
  for (uint32_t i = 0; i < run; ++i, word += 2) {
    const Lanes index = position >> 16;
    unsigned sum = 0;
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) sum += v[j].Levels[data[j][index[j]]];
    position += step;
    StoreWord(word, static_cast<uint16_t>(LoadWord(word) + sum));
  }
  for (int j = 0; j < N; ++j) v[j].Position = position[j];
}

// A vector version mixes whole groups of samples and returns how many it did (0 when a step
// is too large for it); the positions of the voices have moved on by as many steps.
using WideFn = uint32_t (*)(Voice* v, int n, uint8_t* word, uint32_t run);

#if defined(__x86_64__)
#define VBMI __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,bmi2")))
#define AVX2 __attribute__((target("avx2")))

constexpr uint32_t WideSamples = 32;
constexpr uint32_t Avx2Samples = 16;

bool HasVbmi() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2");
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// 32 samples of one voice at a time: the bytes they read lie within 64 bytes from the first
// one's (a step below two bytes), so one load of those 64 bytes (none beyond the sample) and
// one byte permutation fetch all 32; the products are formed 32 words at a time and summed
// over the voices before they are added to the accumulator. Returns the samples done (a
// multiple of 32); the voices' positions have moved on by as many steps.
// (GCC 12 takes the intrinsics' undefined pass-through operands for uninitialised variables.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
VBMI uint32_t MixWide(Voice* v, int n, uint8_t* word, uint32_t run) {
  if (run < WideSamples) return 0;
  for (int j = 0; j < n; ++j)
    if ((0xFFFFull + uint64_t{WideSamples - 1} * v[j].Step) >> 16 > 63) return 0;
  const __m512i low = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i high = _mm512_add_epi32(low, _mm512_set1_epi32(16));
  __m512i offsets_low[MaxChannels], offsets_high[MaxChannels];
  for (int j = 0; j < n; ++j) {
    const __m512i step = _mm512_set1_epi32(static_cast<int>(v[j].Step));
    offsets_low[j] = _mm512_mullo_epi32(low, step);
    offsets_high[j] = _mm512_mullo_epi32(high, step);
  }
  const __m512i sign = _mm512_set1_epi16(0x80);
  uint32_t done = 0;
  for (; done + WideSamples <= run; done += WideSamples, word += 2 * WideSamples) {
    __m512i sum = _mm512_setzero_si512();
    for (int j = 0; j < n; ++j) {
      Voice& x = v[j];
      const uint32_t base = x.Position >> 16;
      const uint32_t inside = uint32_t{x.Channel->Length} - base;  // at least 1: base < Length
      const __mmask64 window_mask = inside >= 64 ? ~__mmask64{0} : _bzhi_u64(~uint64_t{0}, inside);
      const __m512i window = _mm512_maskz_loadu_epi8(window_mask, x.Data + base);
      const __m512i position = _mm512_set1_epi32(static_cast<int>(x.Position & 0xFFFFu));
      const __m128i index_low = _mm512_cvtepi32_epi8(_mm512_srli_epi32(_mm512_add_epi32(position, offsets_low[j]), 16));
      const __m128i index_high =
          _mm512_cvtepi32_epi8(_mm512_srli_epi32(_mm512_add_epi32(position, offsets_high[j]), 16));
      const __m512i index = _mm512_castsi256_si512(_mm256_set_m128i(index_high, index_low));
      const __m256i bytes = _mm512_castsi512_si256(_mm512_permutexvar_epi8(index, window));
      const __m512i unsigned_bytes = _mm512_xor_si512(_mm512_cvtepu8_epi16(bytes), sign);
      const __m512i product = _mm512_mullo_epi16(unsigned_bytes, _mm512_set1_epi16(x.Volume));
      sum = _mm512_add_epi16(sum, _mm512_srli_epi16(product, 6));
      x.Position += WideSamples * x.Step;
    }
    _mm512_storeu_si512(word, _mm512_add_epi16(_mm512_loadu_si512(word), sum));
  }
  return done;
}
#pragma GCC diagnostic pop

// 16 samples of one voice at a time: with a step of at most two bytes they read within 32
// bytes from the first one's; two 16-byte halves of that window (copied into a zeroed one where
// the sample ends sooner, so nothing beyond it is read), a byte shuffle of each and a blend on
// the index's bit 4 fetch all 16. Products and sums as above, 16 words at a time.
AVX2 uint32_t MixAvx2(Voice* v, int n, uint8_t* word, uint32_t run) {
  if (run < Avx2Samples) return 0;
  for (int j = 0; j < n; ++j)
    if ((0xFFFFull + uint64_t{Avx2Samples - 1} * v[j].Step) >> 16 > 31) return 0;
  const __m256i low = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i high = _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15);
  __m256i offsets_low[MaxChannels], offsets_high[MaxChannels];
  for (int j = 0; j < n; ++j) {
    const __m256i step = _mm256_set1_epi32(static_cast<int>(v[j].Step));
    offsets_low[j] = _mm256_mullo_epi32(low, step);
    offsets_high[j] = _mm256_mullo_epi32(high, step);
  }
  const __m256i sign = _mm256_set1_epi16(0x80);
  const __m128i fifteen = _mm_set1_epi8(15);
  uint32_t done = 0;
  for (; done + Avx2Samples <= run; done += Avx2Samples, word += 2 * Avx2Samples) {
    __m256i sum = _mm256_setzero_si256();
    for (int j = 0; j < n; ++j) {
      Voice& x = v[j];
      const uint32_t base = x.Position >> 16;
      const uint32_t inside = uint32_t{x.Channel->Length} - base;  // at least 1: base < Length
      const uint8_t* at = x.Data + base;
      __m128i first, second;
      if (inside >= 32) {
        first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
      } else {
        alignas(16) uint8_t window[32] = {};
        std::memcpy(window, at, inside);
        first = _mm_load_si128(reinterpret_cast<const __m128i*>(window));
        second = _mm_load_si128(reinterpret_cast<const __m128i*>(window + 16));
      }
      const __m256i position = _mm256_set1_epi32(static_cast<int>(x.Position & 0xFFFFu));
      const __m256i index_low = _mm256_srli_epi32(_mm256_add_epi32(position, offsets_low[j]), 16);
      const __m256i index_high = _mm256_srli_epi32(_mm256_add_epi32(position, offsets_high[j]), 16);
      // Words in the order low 0-3, high 0-3 | low 4-7, high 4-7, put back in order, then bytes.
      const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(index_low, index_high), 0xD8);
      const __m128i index = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
      const __m128i bytes = _mm_blendv_epi8(_mm_shuffle_epi8(first, index), _mm_shuffle_epi8(second, index),
                                            _mm_cmpgt_epi8(index, fifteen));
      const __m256i unsigned_bytes = _mm256_xor_si256(_mm256_cvtepu8_epi16(bytes), sign);
      const __m256i product = _mm256_mullo_epi16(unsigned_bytes, _mm256_set1_epi16(x.Volume));
      sum = _mm256_add_epi16(sum, _mm256_srli_epi16(product, 6));
      x.Position += Avx2Samples * x.Step;
    }
    __m256i* accumulator = reinterpret_cast<__m256i*>(word);
    _mm256_storeu_si256(accumulator, _mm256_add_epi16(_mm256_loadu_si256(accumulator), sum));
  }
  return done;
}

// OutputByte in each of 16 words: the low byte after the shift, its product with the master
// volume (which fits 16 bits) shifted down, the low byte of that.
AVX2 inline __m256i SixteenOutputBytes(const uint8_t* at, __m128i shift, __m256i volume) {
  const __m256i low_bytes = _mm256_set1_epi16(0xFF);
  const __m256i w =
      _mm256_and_si256(_mm256_srl_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), shift), low_bytes);
  return _mm256_and_si256(_mm256_srli_epi16(_mm256_mullo_epi16(w, volume), 6), low_bytes);
}

// The mono mixdown's output bytes 32 words at a time, the low bytes packed in order. Returns
// the words done.
AVX2 uint32_t OutputAvx2(const uint8_t* words, uint8_t* out, uint32_t count, uint8_t shift, uint8_t master_volume) {
  const __m128i by = _mm_cvtsi32_si128(shift);
  const __m256i volume = _mm256_set1_epi16(master_volume);
  uint32_t k = 0;
  for (; k + 32 <= count; k += 32) {
    const __m256i packed = _mm256_packus_epi16(SixteenOutputBytes(words + 2 * k, by, volume),
                                               SixteenOutputBytes(words + 2 * k + 32, by, volume));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_permute4x64_epi64(packed, 0xD8));
  }
  return k;
}
#endif

bool Everywhere() { return true; }

#if defined(__x86_64__)
constexpr MixerPath Paths[] = {
    {"avx512vbmi", cpu::Level::Avx512, HasVbmi},
    {"avx2", cpu::Level::Avx2, HasAvx2},
    {"scalar", cpu::Level::Scalar, Everywhere},
};
// The AVX-512 version leaves a run's last 16 to 31 samples (or a run shorter than 32) to the
// AVX2 one, which every processor with AVX-512 VBMI runs.
uint32_t MixVbmiThenAvx2(Voice* v, int n, uint8_t* word, uint32_t run) {
  const uint32_t done = MixWide(v, n, word, run);
  return done + MixAvx2(v, n, word + 2 * done, run - done);
}
constexpr WideFn WideOf[] = {MixVbmiThenAvx2, MixAvx2, nullptr};
using OutputFn = uint32_t (*)(const uint8_t* words, uint8_t* out, uint32_t count, uint8_t shift, uint8_t master_volume);
constexpr OutputFn OutputOf[] = {OutputAvx2, OutputAvx2, nullptr};
#else
constexpr MixerPath Paths[] = {
    {"scalar", cpu::Level::Scalar, Everywhere},
};
constexpr WideFn WideOf[] = {nullptr};
using OutputFn = uint32_t (*)(const uint8_t* words, uint8_t* out, uint32_t count, uint8_t shift, uint8_t master_volume);
constexpr OutputFn OutputOf[] = {nullptr};
#endif

const MixerPath& Fastest(cpu::Level level) {
  for (const MixerPath& path : Paths)
    if (path.Level <= level && path.Supported()) return path;
  return Paths[std::size(Paths) - 1];
}

std::atomic<const MixerPath*>& Active() {
  static std::atomic<const MixerPath*> active{&Fastest(cpu::Chosen())};
  return active;
}

// Voices are mixed four or eight at a time; the places beyond the last one stay on the byte
// 80h, whose contribution is 0.
void MixRunOf(Voice* v, int n, uint8_t* word, uint32_t run) {
  if (const WideFn wide = WideOf[Active().load(std::memory_order_relaxed) - Paths]) {
    uint32_t done = wide(v, n, word, run);
    word += 2 * done;
    run -= done;
    if (run == 0) return;
  }
  static const uint8_t Silent = 0x80;
  const int lanes = n <= 4 ? 4 : 8;
  for (int j = n; j < lanes; ++j) {
    v[j].Data = &Silent;
    v[j].Position = 0;
    v[j].Step = 0;
    v[j].Levels[Silent] = 0;
  }
  if (lanes == 4) MixRun<4>(v, word, run);
  else MixRun<8>(v, word, run);
}

// Takes channel ch into `voices` if it sounds. Mended: short sample silenced. A sample under 20
// bytes has nothing before its end threshold: it ends at once rather than let the wrapped
// threshold read past its block.
void AddVoice(ChannelState& c, Voice* voices, int& n) {
  if (c.Route == Route::Silent) return;
  if (c.Length < EndThresholdBytes) {
    Silence(c);
    return;
  }
  // Kept quirk: loops under 10 bytes play once.
  // Mended: loop beyond the sample is no loop. It would read outside the sample.
  const bool loops = c.LoopLength >= MinLoopBytes && c.LoopStart < c.Length;
  Voice& v = voices[n++];
  v.Channel = &c;
  v.Data = pc::Ptr(c.Data);
  v.Position = c.Position;
  v.Step = c.Step;
  v.End = static_cast<uint16_t>(c.Length - EndThresholdBytes);
  v.Loops = loops;
  v.Volume = c.Volume;
  for (unsigned b = 0; b < 256; ++b) v.Levels[b] = Contribution(static_cast<uint8_t>(b), c.Volume);
}

// Mixes the voices into the accumulator for `count` samples. Per channel and sample this is
// one byte read, its 8 x 8-bit product with the volume (from the voice's table), a 16-bit and a
// 32-bit add; the end test is made only where it can fire, between runs that cannot reach a
// threshold.
void MixVoices(Voice* v, int n, pc::FarPtr accumulator, uint16_t count) {
  uint8_t* words = pc::Ptr(accumulator);
  uint32_t k = 0;
  while (k < count && n > 0) {
    const uint32_t left = count - k;
    uint32_t run = left;
    for (int i = 0; i < n;) {
      Voice& x = v[i];
      // Kept quirk: loop only at the end threshold. Taken here, wherever the loop ends.
      if ((x.Position >> 16) >= x.End) {
        if (!x.Loops) {
          x.Channel->Position = x.Position;
          Silence(*x.Channel);
          v[i] = v[--n];
          continue;
        }
        // The jump back keeps the fraction; the byte at the loop start plays without a new test.
        x.Position = (uint32_t{x.Channel->LoopStart} << 16) | (x.Position & 0xFFFFu);
        run = std::min(run, std::max<uint32_t>(1, SamplesBeforeEnd(x.Position, x.Step, x.End, left)));
      } else {
        run = std::min(run, SamplesBeforeEnd(x.Position, x.Step, x.End, left));
      }
      ++i;
    }
    if (n == 0) break;
    MixRunOf(v, n, words + 2u * k, run);
    k += run;
  }
  for (int i = 0; i < n; ++i) v[i].Channel->Position = v[i].Position;
}

// Every sounding channel into the accumulator of its route.
void MixAllChannels(uint16_t count) {
  State& s = Current();
  Voice left[MaxChannels], right[MaxChannels];
  int lefts = 0, rights = 0;
  for (int ch = 1; ch <= s.ChannelCount; ++ch) {
    ChannelState& c = s.Channels[ch];
    if (c.Route == Route::Right) AddVoice(c, right, rights);
    else AddVoice(c, left, lefts);
  }
  MixVoices(left, lefts, s.LeftAccumulator, count);
  MixVoices(right, rights, s.RightAccumulator, count);
}

// ((word SHR MixShift) AND FFh) x MasterVolume SHR 6, low 8 bits. Kept quirk: unclipped mixdown.
inline uint8_t OutputByte(uint16_t word, uint8_t shift, uint8_t master_volume) {
  return static_cast<uint8_t>(((unsigned{word} >> shift) & 0xFFu) * master_volume >> 6);
}

// Four words at once, one in each 16-bit lane of a 64-bit value. Every step keeps its lanes
// apart: the low byte after the shift lies inside its word (MixShift is at most 3), and a
// product of two bytes fits 16 bits.
inline uint32_t FourOutputBytes(const uint8_t* words, uint8_t shift, uint8_t master_volume) {
  constexpr uint64_t LowBytes = 0x00FF00FF00FF00FFull;
  uint64_t w;
  std::memcpy(&w, words, sizeof w);
  w = (((w >> shift) & LowBytes) * master_volume >> 6) & LowBytes;
  w = (w | (w >> 8)) & 0x0000FFFF0000FFFFull;
  return static_cast<uint32_t>(w | (w >> 16));
}

void WriteOutput(const uint8_t* words, uint8_t* out, uint16_t count, uint8_t shift, uint8_t master_volume) {
  unsigned k = 0;
  if (const OutputFn vector = OutputOf[Active().load(std::memory_order_relaxed) - Paths])
    k = vector(words, out, count, shift, master_volume);
  for (; k + 4 <= count; k += 4) {
    uint32_t four = FourOutputBytes(words + 2 * k, shift, master_volume);
    std::memcpy(out + k, &four, sizeof four);
  }
  for (; k < count; ++k) out[k] = OutputByte(LoadWord(words + 2 * k), shift, master_volume);
}

// Mended: mixdown capped at 4000 words. The buffers hold no more, whatever BlockLength says.
uint16_t BlockCount() { return std::min(sound::Driver().BlockLength, MaxBlockLength); }

uint8_t* OutputHalf() {
  const sound::SbDriverState& driver = sound::Driver();
  return pc::Ptr(driver.NextBufferA ? driver.DmaBufferA : driver.DmaBufferB);
}

}  // namespace

std::span<const MixerPath> MixerPaths() { return Paths; }
const MixerPath& FastestMixerPath(cpu::Level level) { return Fastest(level); }
const MixerPath& ActiveMixerPath() { return *Active().load(std::memory_order_relaxed); }
void UseMixerPath(const MixerPath& path) { Active().store(&path, std::memory_order_relaxed); }

int16_t NoteIndex(uint16_t period) {
  for (int16_t i = 1; i <= PeriodEntries; ++i)
    if (PeriodTable[i] < period) return i;
  return -1;
}

uint32_t StepEntry(int32_t k) {
  if (k >= 1) return StepTable[std::min<int32_t>(k, StepEntries)];
  // Mended: step entry below 1 from the octave above. The same pitch, halved.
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
  Voice voice[MaxChannels];
  int n = 0;
  AddVoice(c, voice, n);
  MixVoices(voice, n, c.Route == Route::Right ? s.RightAccumulator : s.LeftAccumulator, count);
}

void MixdownMono() {
  State& s = Current();
  const uint16_t count = BlockCount();
  uint8_t* out = OutputHalf();
  uint8_t* left = pc::Ptr(s.LeftAccumulator);
  std::memset(left, 0x80, MixBufferBytes);  // every word 8080h
  MixAllChannels(count);
  WriteOutput(left, out, count, s.MixShift, s.MasterVolume);
}

void MixdownStereo() {
  State& s = Current();
  const uint16_t count = BlockCount();
  uint8_t* out = OutputHalf();
  uint8_t* left = pc::Ptr(s.LeftAccumulator);
  uint8_t* right = pc::Ptr(s.RightAccumulator);
  std::memset(left, 0x80, MixBufferBytes);
  std::memset(right, 0x80, MixBufferBytes);
  MixAllChannels(count);
  const uint8_t shift = s.MixShift, master_volume = s.MasterVolume;
  for (uint16_t k = 0; k < count; ++k) {
    out[2u * k] = OutputByte(LoadWord(left + 2u * k), shift, master_volume);
    out[2u * k + 1] = OutputByte(LoadWord(right + 2u * k), shift, master_volume);
  }
}

void Mixdown() {
  if (Current().StereoMixdown) MixdownStereo();
  else MixdownMono();
}

}  // namespace player
