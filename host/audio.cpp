#include "host/audio.h"

#include <SDL.h>

#include <cstring>

namespace host {

namespace {

constexpr uint32_t RingCapacity = 16384;  // about 0.74 s at the stream rate
constexpr uint16_t DeviceBufferSamples = 512;

uint32_t SamplesForMs(uint32_t ms) { return AudioOut::StreamRateHz / 1000 * ms; }

void Callback(void* self, Uint8* stream, int len) { static_cast<AudioOut*>(self)->Fill(stream, len); }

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

uint32_t SampleRing::Fill() const {
  return static_cast<uint32_t>(write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire));
}

AudioOut::AudioOut() : ring_(RingCapacity) {}

AudioOut::~AudioOut() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool AudioOut::Open(std::string& error) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // Ctrl+C and SIGTERM are ours
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error = SDL_GetError();
    return false;
  }
  subsystem_ = true;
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

void AudioOut::Samples(int64_t start_ns, uint32_t rate_hz, const uint8_t* samples, uint32_t count) {
  timeline_.AddBatch(start_ns, rate_hz, samples, count, pending_);
  uint32_t fill = ring_.Fill();
  uint32_t high = SamplesForMs(HighWaterMs);
  uint32_t n = static_cast<uint32_t>(pending_.size());
  if (fill + n > high) n = fill < high ? high - fill : 0;  // drop what would push latency up
  ring_.Push(pending_.data(), n);
  pending_.clear();
}

void AudioOut::Fill(uint8_t* out, int bytes) {
  uint32_t want = static_cast<uint32_t>(bytes);
  uint32_t got = 0;
  if (!playing_ && ring_.Fill() >= SamplesForMs(PrefillMs)) playing_ = true;
  if (playing_) {
    got = ring_.Pop(out, want);
    if (got > 0) last_ = out[got - 1];
    if (got < want) {
      playing_ = false;
      underruns_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  std::memset(out + got, last_, want - got);
}

}  // namespace host
