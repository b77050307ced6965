// SPDX-License-Identifier: MIT
#include "devices/audio.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frontend/options.h"

namespace host {

namespace {

void Callback(void* self, Uint8* stream, int len) { static_cast<AudioOut*>(self)->Fill(stream, len); }

// More than HighWaterMs at any device rate up to 192 kHz.
constexpr uint32_t RingCapacity = 1u << 16;

}  // namespace

float SpeakerGain(double db) { return static_cast<float>(std::pow(10.0, db / 20)); }

SampleRing::SampleRing(uint32_t capacity) : buffer_(new float[capacity]), mask_(capacity - 1) {}

uint32_t SampleRing::Push(const float* samples, uint32_t count) {
  uint64_t w = write_.load(std::memory_order_relaxed);
  uint64_t r = read_.load(std::memory_order_acquire);
  uint32_t room = static_cast<uint32_t>(mask_ + 1 - (w - r));
  uint32_t n = count < room ? count : room;
  for (uint32_t i = 0; i < n; ++i) buffer_[(w + i) & mask_] = samples[i];
  write_.store(w + n, std::memory_order_release);
  return n;
}

uint32_t SampleRing::Pop(float* out, uint32_t count) {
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

AudioOut::AudioOut(uint32_t device_rate_hz, SDL_AudioFormat format, int channels)
    : device_rate_hz_(device_rate_hz),
      format_(format),
      channels_(channels),
      ring_(RingCapacity),
      drift_(PrefillMs, MaxCorrection),
      limiter_(device_rate_hz) {}

AudioOut::~AudioOut() {
  if (device_ == 0) return;
  // The end of the run and the window closing fade out rather than cut the sound off.
  BeginFadeOut();
  for (int i = 0; i < 50 && !FadedOut(); ++i) SDL_Delay(2);
  SDL_CloseAudioDevice(device_);
}

uint32_t AudioOut::DeviceBufferSamples() const { return SamplesForMs(DeviceBufferMs); }

bool AudioOut::Open(const std::string& device, std::string& error) {
  if (!sdl_.Init(SDL_INIT_AUDIO, error)) return false;
  // The device's own rate and channels where SDL knows them.
  SDL_AudioSpec preferred{};
  if (device.empty()) {
    char* name = nullptr;
    if (SDL_GetDefaultAudioInfo(&name, &preferred, 0) == 0 && preferred.freq > 0)
      device_rate_hz_ = uint32_t(preferred.freq);
    SDL_free(name);
  } else {
    const std::vector<std::string> names = AudioOutputNames();
    auto found = std::find(names.begin(), names.end(), device);
    if (found == names.end()) {
      error =
          "no sound device is called '" + device + "' (" +
          (names.empty() ? "SDL's " + AudioDriverName() + " driver names none" : "the devices: " + QuotedList(names)) +
          ")";
      return false;
    }
    if (SDL_GetAudioDeviceSpec(static_cast<int>(found - names.begin()), 0, &preferred) == 0 && preferred.freq > 0)
      device_rate_hz_ = uint32_t(preferred.freq);
  }
  const char* open_name = device.empty() ? nullptr : device.c_str();
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(device_rate_hz_);
  want.format = AUDIO_F32SYS;
  want.channels = 1;
  want.samples = static_cast<Uint16>(DeviceBufferSamples());
  want.callback = Callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  // Whatever the device plays natively: SDL converts nothing.
  device_ = SDL_OpenAudioDevice(
      open_name, 0, &want, &have,
      SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_FORMAT_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (device_ != 0 && have.format != AUDIO_F32SYS && have.format != AUDIO_S16SYS) {
    SDL_CloseAudioDevice(device_);  // neither float nor 16-bit: SDL converts the format only
    device_ = SDL_OpenAudioDevice(open_name, 0, &want, &have,
                                  SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  }
  if (device_ == 0) {
    error = SDL_GetError();
    return false;
  }
  device_rate_hz_ = static_cast<uint32_t>(have.freq);
  format_ = have.format;
  channels_ = have.channels;
  limiter_ = Limiter(device_rate_hz_);
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

// The device keeps playing while held: the audio thread fades the sound out and then plays
// silence without taking from the ring, and fades it back in when let go.
void AudioOut::Hold(bool held) { held_.store(held, std::memory_order_relaxed); }

void AudioOut::BeginFadeOut() { closing_.store(true, std::memory_order_relaxed); }

void AudioOut::SetSpeakerDb(double db) {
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

void AudioOut::LineOut(uint64_t first, uint32_t rate_hz, const float* samples, uint32_t count) {
  if (!resampler_) resampler_ = std::make_unique<LineResampler>(rate_hz, device_rate_hz_, MaxCorrection);
  resampler_->Push(samples, count, resampled_);
  ring_.Push(resampled_.data(), static_cast<uint32_t>(resampled_.size()));  // a full ring drops the newest
  resampled_.clear();
  const double fill_ms = ring_.Fill() * 1000.0 / device_rate_hz_;
  resampler_->SetCorrection(drift_.Follow(fill_ms, double(count) / rate_hz), 0);
  SaySplices(double(first + count) / rate_hz);
}

// Once the device has dropped or repeated sound because its rate is beyond the trim, the
// measured rate is said, once: the samples it played (sound or held level) since the first
// second, against the
// line's time (the show runs on the wall clock).
void AudioOut::SaySplices(double line_seconds) {
  const uint64_t played = played_.load(std::memory_order_relaxed);
  if (baseline_seconds_ < 0) {
    if (played > 0 && line_seconds > 1) baseline_seconds_ = line_seconds, baseline_played_ = played;
    return;
  }
  const double elapsed = line_seconds - baseline_seconds_;
  // Ten seconds: the device's buffers and the card's batches make the count uncertain by about
  // 20 ms.
  if (said_splices_ || Overruns() + Underruns() == 0 || elapsed < 10) return;
  const double speed = double(played - baseline_played_) / (elapsed * device_rate_hz_);
  if (std::fabs(1 - speed) <= MaxCorrection) return;  // a stall, not the device's rate
  said_splices_ = true;
  const bool slow = speed < 1;
  std::fprintf(stderr, "mode13: the sound device runs %.1f %% %s: sound is %s to stay in step\n",
               100 * std::fabs(1 - speed), slow ? "slow" : "fast", slow ? "skipped" : "repeated");
}

void AudioOut::Fill(uint8_t* out, int bytes) {
  const uint32_t frame_bytes = uint32_t(channels_) * (format_ == AUDIO_S16SYS ? 2 : 4);
  const uint32_t frames = static_cast<uint32_t>(bytes) / frame_bytes;
  const bool fading_out = held_.load(std::memory_order_relaxed) || closing_.load(std::memory_order_relaxed);
  const float target = fading_out ? 0.0f : SpeakerGain(SpeakerDb());
  if (!started_) {  // the first buffer: the level as it is (the line starts at the card's idle level)
    started_ = true;
    gain_ = ramp_target_ = target;
  }
  if (target != ramp_target_) {
    ramp_target_ = target;
    ramp_left_ = SamplesForMs(RampMs);
    ramp_step_ = (target - gain_) / static_cast<float>(ramp_left_);
  }
  for (uint32_t done = 0; done < frames;) {
    uint32_t n = std::min(frames - done, ChunkSamples);
    if (fading_out && ramp_left_ == 0) {
      std::fill(scratch_, scratch_ + n, 0.0f);  // faded out: the ring waits
      faded_out_.store(true, std::memory_order_release);
    } else {
      faded_out_.store(false, std::memory_order_release);
      TakeFromRing(scratch_, n);
      ApplyGain(scratch_, n);
    }
    WriteDeviceFormat(scratch_, n, out + done * frame_bytes);
    done += n;
  }
}

// The speaker level, moving linearly to a new one over RampMs, and the limiter.
void AudioOut::ApplyGain(float* samples, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (ramp_left_ > 0) gain_ = --ramp_left_ == 0 ? ramp_target_ : gain_ + ramp_step_;
    samples[i] = limiter_.Run(samples[i] * gain_);
  }
}

void AudioOut::TakeFromRing(float* out, uint32_t want) {
  const uint32_t target = SamplesForMs(PrefillMs);
  uint32_t fill = ring_.Fill();
  uint32_t done = 0;
  played_.fetch_add(want, std::memory_order_relaxed);
  if (!playing_) {
    if (fill < target) {
      std::fill(out, out + want, last_);
      return;
    }
    playing_ = true;
    ring_.Skip(fill - target);  // nothing of it has been heard yet
    // After an underrun the held level fades into the sound that follows it.
    if (underruns_.load(std::memory_order_relaxed) > 0) done = CrossFade(nullptr, 0, out, want);
  } else if (fill > SamplesForMs(HighWaterMs)) {
    // The device is slower than the trim can follow: the oldest sound is dropped down to
    // PrefillMs, the sound before the gap faded into the sound after it.
    float before[SpliceSamples];
    uint32_t k = std::min<uint32_t>({SamplesForMs(SpliceMs), SpliceSamples, want, fill - target});
    ring_.Pop(before, k);
    ring_.Skip(fill - target - k);
    done = CrossFade(before, k, out, want);
    overruns_.fetch_add(1, std::memory_order_relaxed);
  }
  uint32_t got = done + ring_.Pop(out + done, want - done);
  if (got > 0) last_ = out[got - 1];
  if (got < want) {
    // Ran dry: what there was, then the last level until the ring is full enough again.
    std::fill(out + got, out + want, last_);
    playing_ = false;
    underruns_.fetch_add(1, std::memory_order_relaxed);
  }
}

// The next samples of the ring faded in over what came before them (the `count` samples of
// `before`, or else the held last level for SpliceMs), linearly; returns how many of `out` it
// wrote.
uint32_t AudioOut::CrossFade(const float* before, uint32_t count, float* out, uint32_t want) {
  uint32_t k = std::min({want, before ? count : SamplesForMs(SpliceMs), SpliceSamples});
  k = ring_.Pop(out, k);
  for (uint32_t i = 0; i < k; ++i) {
    float w = float(i + 1) / float(k + 1);
    out[i] = (before ? before[i] : last_) * (1 - w) + out[i] * w;
  }
  return k;
}

void AudioOut::WriteDeviceFormat(const float* in, uint32_t count, uint8_t* out) {
  const int channels = channels_;
  if (format_ == AUDIO_S16SYS) {
    auto* s16 = reinterpret_cast<int16_t*>(out);
    for (uint32_t i = 0; i < count; ++i) {
      int16_t s = static_cast<int16_t>(std::lrint(std::clamp(in[i], -1.0f, 1.0f) * 32767.0f));
      for (int c = 0; c < channels; ++c) *s16++ = s;
    }
    return;
  }
  auto* f32 = reinterpret_cast<float*>(out);
  for (uint32_t i = 0; i < count; ++i)
    for (int c = 0; c < channels; ++c) *f32++ = in[i];
}

}  // namespace host
