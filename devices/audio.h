// SPDX-License-Identifier: MIT
#pragma once
// Sound out of the speakers: the card's line output, resampled on the program's thread onto
// the device's own rate (band-limited, capture/resampler.h), passed through a lock-free
// single-producer ring of float samples to SDL's audio thread, which touches nothing but the
// ring: it applies the speaker level and the limiter (capture/limiter.h) and writes the device's own format (float or 16-bit, as
// many channels as the device has). SDL converts nothing: the device is opened at its own
// rate, format and channels.
//
// Latency: the device plays from the moment the ring first holds PrefillMs of sound (the show
// feeds it from its first instant, the card's idle level until the music starts), and the
// ring's fill is kept at PrefillMs from then on (a device that starts late begins with the
// newest PrefillMs, the card's idle level before them unheard): with the card's flushes (10 ms)
// and the device's buffer (10 ms) a sample reaches the device 25 to 90 ms after the card played
// it, and the program's thread may stall for about 15 ms without a gap.
//
// Drift: the show is paced to the host's clock, the device plays by its own crystal, and the
// two part slowly (a fraction of a per mille). After each batch the program's side hands the
// ring's fill to the drift control (frontend/drift_follower.h), which changes the resampler's
// ratio a little (at most MaxCorrection) so that the latency comes back to PrefillMs whatever
// the drift: the difference never builds up, and no sample is ever dropped or repeated for it.
// Bigger jumps are for a device further off than MaxCorrection, or a stall: a
// ring that runs dry holds the last level and starts again at PrefillMs, the held level
// cross-faded into the sound (an underrun); one that is fuller than HighWaterMs drops its oldest
// samples down to PrefillMs, the sound before the gap cross-faded into the sound after it (an
// overrun). Each splice lasts SpliceMs; a device whose measured rate is beyond the trim is said
// once on stderr.

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/limiter.h"
#include "capture/resampler.h"
#include "devices/sdl_setup.h"
#include "frontend/drift_follower.h"
#include "frontend/fanout.h"
#include "host/devices.h"
#include "pc/sinks.h"

namespace host {

// Single producer, single consumer; the indices only grow, the capacity is a power of two.
class SampleRing {
 public:
  explicit SampleRing(uint32_t capacity);
  // Producer side: copies what fits and returns how many were taken.
  uint32_t Push(const float* samples, uint32_t count);
  // Consumer side: copies up to `count` and returns how many there were.
  uint32_t Pop(float* out, uint32_t count);
  // Consumer side: drops up to `count` of the oldest samples.
  void Skip(uint32_t count);
  uint32_t Fill() const;

 private:
  std::unique_ptr<float[]> buffer_;
  uint32_t mask_;
  std::atomic<uint64_t> write_{0};
  std::atomic<uint64_t> read_{0};
};

// The speaker level as a factor: 10^(dB / 20); minus infinity (mute) gives 0.
float SpeakerGain(double db);

class AudioOut final : public Speakers {
 public:
  static constexpr uint32_t PrefillMs = 45;
  static constexpr uint32_t HighWaterMs = 200;
  static constexpr uint32_t DeviceBufferMs = 10;
  // Every change of the speakers' gain (level, mute, pause, the end) is a linear ramp this long.
  static constexpr uint32_t RampMs = 8;
  // A drop (an overrun) or a repeat (the held level of an underrun) is cross-faded this long.
  static constexpr uint32_t SpliceMs = 5;
  // The largest change of the resampling ratio against drift (5 per mille: 9 cents).
  static constexpr double MaxCorrection = 0.005;

  // The device's side, when the test plays it: its rate, format and channels as SDL has them.
  explicit AudioOut(uint32_t device_rate_hz = 48'000, SDL_AudioFormat format = AUDIO_F32SYS, int channels = 1);
  ~AudioOut() override;

  // Opens the output device of that name (SDL's; empty: the default one) at its own rate,
  // format and channel count; false with SDL's reason when there is none, or with the names of
  // the devices there are when none has that name.
  bool Open(const std::string& device, std::string& error);
  bool Open(std::string& error) { return Open("", error); }
  void LineOut(uint64_t first, uint32_t rate_hz, const float* samples, uint32_t count) override;
  // Held (the pause): the sound fades out over RampMs and the device plays silence, the ring
  // untouched, until let go, when it fades back in.
  void Hold(bool held) override;
  // The sound fades out over RampMs for good (the end of the run: the destructor does it
  // before it closes the device); FadedOut once the device plays silence.
  void BeginFadeOut();
  bool FadedOut() const { return faded_out_.load(std::memory_order_acquire); }

  // The speaker level (the device moves to it over RampMs from its next buffer); minus
  // infinity mutes.
  void SetSpeakerDb(double db);
  double SpeakerDb() const { return speaker_db_.load(std::memory_order_relaxed); }
  void StepSpeakerDb(double step_db) override;
  void ToggleMute() override;
  std::string SpeakerText() const override;

  // The audio thread's side (SDL's callback): `bytes` of the device's format.
  void Fill(uint8_t* out, int bytes);
  uint32_t DeviceRateHz() const { return device_rate_hz_; }
  uint32_t DeviceBufferSamples() const;
  uint64_t Underruns() const { return underruns_.load(std::memory_order_relaxed); }
  uint64_t Overruns() const { return overruns_.load(std::memory_order_relaxed); }
  // Samples waiting in the ring for the device.
  uint32_t QueuedSamples() const { return ring_.Fill(); }
  // The ratio change now in use against drift (positive: the line is played faster).
  double Correction() const { return resampler_ ? resampler_->Correction() : 0.0; }

 private:
  static constexpr uint32_t ChunkSamples = 4096;
  static constexpr uint32_t SpliceSamples = 1024;  // SpliceMs at rates up to 192 kHz
  uint32_t SamplesForMs(uint32_t ms) const { return device_rate_hz_ / 1000 * ms; }
  // The audio thread: the next `want` samples from the ring (or the held level); the speaker
  // level and the limiter; the device's format.
  void TakeFromRing(float* out, uint32_t want);
  void ApplyGain(float* samples, uint32_t count);
  uint32_t CrossFade(const float* before, uint32_t count, float* out, uint32_t want);
  void SaySplices(double line_seconds);
  void WriteDeviceFormat(const float* in, uint32_t count, uint8_t* out);

  uint32_t device_rate_hz_;
  SDL_AudioFormat format_;
  int channels_;
  SampleRing ring_;
  std::unique_ptr<LineResampler> resampler_;  // made at the line's first batch, at its rate
  std::vector<float> resampled_;
  DriftFollower drift_;  // the program's side
  std::atomic<double> speaker_db_{0};
  double level_db_ = 0;  // the level while not muted
  bool muted_ = false;
  uint32_t device_ = 0;
  SdlSubsystem sdl_;
  // Audio thread only.
  bool playing_ = false;
  float last_ = 0;
  Limiter limiter_;  // after the speaker level, at the device's rate
  bool started_ = false;
  float gain_ = 0;  // the gain now
  float ramp_target_ = 0, ramp_step_ = 0;
  uint32_t ramp_left_ = 0;
  std::atomic<bool> held_{false};
  std::atomic<bool> closing_{false};
  std::atomic<bool> faded_out_{false};
  float scratch_[ChunkSamples] = {};
  std::atomic<uint64_t> underruns_{0};
  std::atomic<uint64_t> played_{0};  // samples the device has played while not held
  // The program's side: the device's measured rate, said once.
  double baseline_seconds_ = -1;
  uint64_t baseline_played_ = 0;
  bool said_splices_ = false;
  std::atomic<uint64_t> overruns_{0};
};

}  // namespace host
