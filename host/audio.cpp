/*
 * Carries the show's line signal to the sound card across two threads. The producer's LineOut
 * resamples each batch to the device rate, pushes it into a lock-free ring and steers the
 * resampling ratio by the ring's fill. SDL's audio thread enters through Callback, pulls samples
 * from that ring, applies gain and limiter and writes them in the device's format. Volume and the
 * dropout counters cross between threads as atomics. When a device is used, Open comes before the
 * first LineOut, because the resampler is built once, from the rate Open settles.
 */
#include "host/audio.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/options.h"

namespace host {

namespace {

void Callback(void* self, Uint8* stream, int len) { static_cast<AudioOut*>(self)->Fill(stream, len); }

// More than HighWaterMs at any device rate up to 192 kHz.
constexpr uint32_t RingCapacity = 1u << 16;

}  // namespace

// 0 dB gives 1, -20 dB gives 0.1, and minus infinity gives exactly 0, so muting needs no branch of
// its own.
float SpeakerGain(double db) { return static_cast<float>(std::pow(10.0, db / 20)); }

// The capacity must be a power of two, since the mask stands in for a modulo: 65,536 gives mask
// 0xFFFF.
SampleRing::SampleRing(uint32_t capacity) : buffer_(new float[capacity]), mask_(capacity - 1) {}

// Producer side only. Both counters run on without wrapping to the buffer, so w - r is the fill: w
// = 70,000 and r = 10,000 leave room for 5,536. The release store comes after the samples, so the
// consumer never sees a count whose samples are not yet written.
uint32_t SampleRing::Push(const float* samples, uint32_t count) {
  uint64_t w = write_.load(std::memory_order_relaxed);
  uint64_t r = read_.load(std::memory_order_acquire);
  uint32_t room = static_cast<uint32_t>(mask_ + 1 - (w - r));
  uint32_t n = count < room ? count : room;
  for (uint32_t i = 0; i < n; ++i) buffer_[(w + i) & mask_] = samples[i];
  write_.store(w + n, std::memory_order_release);
  return n;
}

// Consumer side only. The release store frees the slots after they have been copied out; moved
// earlier, it would let Push overwrite them during the copy.
uint32_t SampleRing::Pop(float* out, uint32_t count) {
  uint64_t r = read_.load(std::memory_order_relaxed);
  uint64_t w = write_.load(std::memory_order_acquire);
  uint32_t have = static_cast<uint32_t>(w - r);
  uint32_t n = count < have ? count : have;
  for (uint32_t i = 0; i < n; ++i) out[i] = buffer_[(r + i) & mask_];
  read_.store(r + n, std::memory_order_release);
  return n;
}

// Stores the read counter, so only the consumer may call it.
void SampleRing::Skip(uint32_t count) {
  uint64_t r = read_.load(std::memory_order_relaxed);
  uint64_t w = write_.load(std::memory_order_acquire);
  uint32_t have = static_cast<uint32_t>(w - r);
  read_.store(r + (count < have ? count : have), std::memory_order_release);
}

// For the producer or the consumer one counter is its own, so the difference cannot go negative,
// though the other side may change it at once.
uint32_t SampleRing::Fill() const {
  return static_cast<uint32_t>(write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire));
}

AudioOut::AudioOut(uint32_t device_rate_hz, SDL_AudioFormat format, int channels)
    : device_rate_hz_(device_rate_hz), format_(format), channels_(channels), ring_(RingCapacity), limiter_(device_rate_hz) {}

// Closing the device ends the callbacks before the ring and limiter they use are destroyed.
AudioOut::~AudioOut() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);
}

uint32_t AudioOut::DeviceBufferSamples() const { return SamplesForMs(DeviceBufferMs); }

bool AudioOut::Open(std::string& error) {
  if (!sdl_.Init(SDL_INIT_AUDIO, error)) return false;
  // The device's own rate and channels where SDL knows them.
  SDL_AudioSpec preferred{};
  char* name = nullptr;
  if (SDL_GetDefaultAudioInfo(&name, &preferred, 0) == 0 && preferred.freq > 0) device_rate_hz_ = uint32_t(preferred.freq);
  SDL_free(name);
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(device_rate_hz_);
  want.format = AUDIO_F32SYS;
  want.channels = 1;
  want.samples = static_cast<Uint16>(DeviceBufferSamples());
  want.callback = Callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  // Whatever the device plays natively: SDL converts nothing.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_FORMAT_CHANGE |
                                    SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (device_ != 0 && have.format != AUDIO_F32SYS && have.format != AUDIO_S16SYS) {
    SDL_CloseAudioDevice(device_);  // neither float nor 16-bit: SDL converts the format only
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                  SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  }
  if (device_ == 0) {
    error = SDL_GetError();
    return false;
  }
  // SDL may have granted other values than those asked for. Fill reads these fields, so they are
  // set while the newly opened device is still paused.
  device_rate_hz_ = static_cast<uint32_t>(have.freq);
  format_ = have.format;
  channels_ = have.channels;
  limiter_ = Limiter(device_rate_hz_);
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void AudioOut::Hold(bool held) {
  if (device_ != 0) SDL_PauseAudioDevice(device_, held ? 1 : 0);
}

void AudioOut::SetSpeakerDb(double db) {
  // Muting leaves level_db_ at the last audible level, which ToggleMute restores and StepSpeakerDb
  // steps from; a volume step therefore also unmutes.
  muted_ = std::isinf(db) && db < 0;
  if (!muted_) level_db_ = db;
  speaker_db_.store(db, std::memory_order_relaxed);
}

void AudioOut::StepSpeakerDb(double step_db) {
  SetSpeakerDb(std::clamp(level_db_ + step_db, MinVolumeDb, MaxVolumeDb));
}

void AudioOut::ToggleMute() { SetSpeakerDb(muted_ ? level_db_ : -INFINITY); }

std::string AudioOut::SpeakerText() const {
  if (muted_) return "speakers muted";
  char text[32];
  std::snprintf(text, sizeof text, "speakers %+.0f dB", level_db_);
  return text;
}

void AudioOut::LineOut(uint64_t, uint32_t rate_hz, const float* samples, uint32_t count) {
  // Only the first batch's rate reaches the resampler, so later batches must keep it.
  if (!resampler_) resampler_ = std::make_unique<LineResampler>(rate_hz, device_rate_hz_, MaxCorrection);
  resampler_->Push(samples, count, resampled_);
  ring_.Push(resampled_.data(), static_cast<uint32_t>(resampled_.size()));  // a full ring drops the newest
  resampled_.clear();
  FollowDrift(double(count) / rate_hz);
}

// The ring's fill, smoothed over about half a second of batches, sets the ratio's correction:
// a fuller ring than PrefillMs means the device is slower than the show, so the line is played
// a little faster (fewer device samples for it), and the other way round.
void AudioOut::FollowDrift(double batch_seconds) {
  double fill = ring_.Fill();
  // A negative value means no batch has been seen; starting from the first fill avoids a long
  // climb from nothing.
  if (smoothed_fill_ < 0) smoothed_fill_ = fill;
  smoothed_fill_ += (fill - smoothed_fill_) / 64;
  double off_ms = (smoothed_fill_ - SamplesForMs(PrefillMs)) * 1000.0 / device_rate_hz_;
  // The integral is held where it alone would ask for more than the largest correction.
  constexpr double Limit = MaxCorrection / CorrectionPerMs * IntegralSeconds;
  strayed_ms_s_ = std::clamp(strayed_ms_s_ + off_ms * batch_seconds, -Limit, Limit);
  // The proportional part answers the present offset; the integral part holds the correction a
  // steady clock difference needs, which would otherwise leave a lasting offset.
  resampler_->SetCorrection(CorrectionPerMs * (off_ms + strayed_ms_s_ / IntegralSeconds), 0);
}

void AudioOut::Fill(uint8_t* out, int bytes) {
  const uint32_t frame_bytes = uint32_t(channels_) * (format_ == AUDIO_S16SYS ? 2 : 4);
  const uint32_t frames = static_cast<uint32_t>(bytes) / frame_bytes;
  for (uint32_t done = 0; done < frames;) {
    // Works in chunks so that a request of any length fits the scratch buffer.
    uint32_t n = std::min(frames - done, ChunkSamples);
    TakeFromRing(scratch_, n);
    WriteDeviceFormat(scratch_, n, out + done * frame_bytes);
    done += n;
  }
}

void AudioOut::TakeFromRing(float* out, uint32_t want) {
  const uint32_t target = SamplesForMs(PrefillMs);
  uint32_t fill = ring_.Fill();
  if (!playing_) {
    if (fill < target) {
      // Repeating the last level rather than dropping to zero avoids a click while the ring fills
      // up to the target.
      std::fill(out, out + want, last_);
      return;
    }
    playing_ = true;
    ring_.Skip(fill - target);  // nothing of it has been heard yet
    fill = target;
  }
  if (fill > SamplesForMs(HighWaterMs)) {
    // Drops the oldest samples to bring the delay back to PrefillMs.
    ring_.Skip(fill - target);
    overruns_.fetch_add(1, std::memory_order_relaxed);
  }
  uint32_t got = ring_.Pop(out, want);
  if (got > 0) last_ = out[got - 1];
  if (got < want) {
    // Ran dry: what there was, then the last level until the ring is full enough again.
    std::fill(out + got, out + want, last_);
    playing_ = false;
    underruns_.fetch_add(1, std::memory_order_relaxed);
  }
}

void AudioOut::WriteDeviceFormat(const float* in, uint32_t count, uint8_t* out) {
  const float gain = SpeakerGain(SpeakerDb());
  const int channels = channels_;
  if (format_ == AUDIO_S16SYS) {
    auto* s16 = reinterpret_cast<int16_t*>(out);
    for (uint32_t i = 0; i < count; ++i) {
      // Limiting comes after the gain and before the cast, which relies on values within -1 to 1.
      // It runs once per mono sample, and the result is copied to every channel.
      float v = limiter_.Run(in[i] * gain) * 32767.0f;
      int16_t s = static_cast<int16_t>(std::lrint(v));
      for (int c = 0; c < channels; ++c) *s16++ = s;
    }
    return;
  }
  auto* f32 = reinterpret_cast<float*>(out);
  for (uint32_t i = 0; i < count; ++i) {
    float v = limiter_.Run(in[i] * gain);
    for (int c = 0; c < channels; ++c) *f32++ = v;
  }
}

}  // namespace host
