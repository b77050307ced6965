#include "host/audio.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace host {

namespace {

constexpr uint32_t RingCapacity = 16384;  // about 0.74 s at the stream rate

constexpr uint32_t SamplesForMs(uint32_t ms) { return AudioOut::StreamRateHz / 1000 * ms; }

void Callback(void* self, Uint8* stream, int len) { static_cast<AudioOut*>(self)->Fill(stream, len); }

// The `drop` places (or the `repeat` places) where `in` is flattest, one in each equal part of
// it: the difference between a sample and the one before it is smallest there.
void FlattestPlaces(const uint8_t* in, uint32_t count, uint32_t places, uint32_t* at) {
  uint32_t part = count / places;
  for (uint32_t k = 0; k < places; ++k) {
    uint32_t begin = std::max(1u, k * part);
    uint32_t end = k + 1 == places ? count : (k + 1) * part;
    uint32_t best = begin;
    int best_step = 256;
    for (uint32_t i = begin; i < end; ++i) {
      int step = std::abs(int{in[i]} - int{in[i - 1]});
      if (step < best_step) {
        best_step = step;
        best = i;
        if (step == 0) break;
      }
    }
    at[k] = best;
  }
}

}  // namespace

SampleRing::SampleRing(uint32_t capacity) : buffer_(new uint8_t[capacity]), mask_(capacity - 1) {}

uint32_t SampleRing::Push(const uint8_t* samples, uint32_t count) {
  uint64_t w = write_.load(std::memory_order_relaxed);
  uint64_t r = read_.load(std::memory_order_acquire);
  uint32_t room = static_cast<uint32_t>(mask_ + 1 - (w - r));
  uint32_t n = count < room ? count : room;
  for (uint32_t i = 0; i < n; ++i) buffer_[(w + i) & mask_] = samples[i];
  write_.store(w + n, std::memory_order_release);
  return n;
}

uint32_t SampleRing::Pop(uint8_t* out, uint32_t count) {
  uint64_t r = read_.load(std::memory_order_relaxed);
  uint64_t w = write_.load(std::memory_order_acquire);
  uint32_t have = static_cast<uint32_t>(w - r);
  uint32_t n = count < have ? count : have;
  for (uint32_t i = 0; i < n; ++i) out[i] = buffer_[(r + i) & mask_];
  read_.store(r + n, std::memory_order_release);
  return n;
}

void SampleRing::Skip(uint32_t count) {
  uint64_t r = read_.load(std::memory_order_relaxed);
  uint64_t w = write_.load(std::memory_order_acquire);
  uint32_t have = static_cast<uint32_t>(w - r);
  read_.store(r + (count < have ? count : have), std::memory_order_release);
}

uint32_t SampleRing::Fill() const {
  return static_cast<uint32_t>(write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire));
}

AudioOut::AudioOut() : ring_(RingCapacity) {}

AudioOut::~AudioOut() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);
}

bool AudioOut::Open(std::string& error) {
  if (!sdl_.Init(SDL_INIT_AUDIO, error)) return false;
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(StreamRateHz);
  want.format = AUDIO_U8;
  want.channels = 1;
  want.samples = DeviceBufferSamples;
  want.callback = Callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts our rate and format to the device's.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) {
    error = SDL_GetError();
    return false;
  }
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void AudioOut::Hold(bool held) {
  if (device_ != 0) SDL_PauseAudioDevice(device_, held ? 1 : 0);
}

void AudioOut::Samples(int64_t start_ns, uint32_t rate_hz, const uint8_t* samples, uint32_t count) {
  timeline_.AddBatch(start_ns, rate_hz, samples, count, pending_);
  ring_.Push(pending_.data(), static_cast<uint32_t>(pending_.size()));  // a full ring drops the newest
  pending_.clear();
}

void AudioOut::Fill(uint8_t* out, int bytes) {
  for (uint32_t done = 0, total = static_cast<uint32_t>(bytes); done < total;) {
    uint32_t n = std::min(total - done, ChunkSamples);
    FillChunk(out + done, n);
    done += n;
  }
}

void AudioOut::FillChunk(uint8_t* out, uint32_t want) {
  constexpr uint32_t Target = SamplesForMs(PrefillMs);
  constexpr int64_t Band = SamplesForMs(DriftBandMs);
  uint32_t fill = ring_.Fill();
  if (!playing_) {
    if (fill < Target) {
      std::memset(out, last_, want);
      return;
    }
    playing_ = true;
    smoothed_fill_x32_ = int64_t{fill} * 32;
  }
  if (fill > SamplesForMs(HighWaterMs)) {
    ring_.Skip(fill - Target);
    fill = Target;
    smoothed_fill_x32_ = int64_t{fill} * 32;
  }
  smoothed_fill_x32_ += int64_t{fill} - smoothed_fill_x32_ / 32;
  int64_t error = smoothed_fill_x32_ / 32 - Target;
  // Samples to drop (> 0) or to repeat (< 0) in this buffer.
  int64_t correction = 0;
  if (error > Band) correction = std::min<int64_t>(MaxCorrections, error / Band);
  else if (error < -Band) correction = -std::min<int64_t>(MaxCorrections, -error / Band);
  if (want < 4 * MaxCorrections) correction = 0;  // too short to hide a seam in

  uint32_t take = static_cast<uint32_t>(int64_t{want} + correction);
  uint32_t got = ring_.Pop(scratch_, take);
  if (got < take) {
    // Ran dry: what there was, then the last level until the ring is full enough again.
    std::memcpy(out, scratch_, std::min(got, want));
    if (got > 0) last_ = scratch_[std::min(got, want) - 1];
    if (got < want) std::memset(out + got, last_, want - got);
    playing_ = false;
    underruns_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (correction == 0) {
    std::memcpy(out, scratch_, want);
  } else {
    uint32_t places = static_cast<uint32_t>(correction > 0 ? correction : -correction);
    uint32_t at[MaxCorrections];
    FlattestPlaces(scratch_, take, places, at);
    uint32_t o = 0, next = 0;
    for (uint32_t i = 0; i < take; ++i) {
      bool here = next < places && at[next] == i;
      if (here) ++next;
      if (here && correction > 0) continue;  // dropped
      out[o++] = scratch_[i];
      if (here) out[o++] = scratch_[i];    // repeated
    }
    smoothed_fill_x32_ -= correction * 32;
    corrections_.fetch_add(correction, std::memory_order_relaxed);
  }
  last_ = out[want - 1];
}

}  // namespace host
