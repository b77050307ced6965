#pragma once
// Sound out of the speakers: the card's output, put on the show's timeline at the card's rate
// on the program's thread, passed through a lock-free single-producer ring to SDL's audio
// thread, which touches nothing but the ring. SDL converts to the device's own rate.
//
// Latency: the device plays from the moment the ring first holds PrefillMs of sound (the show
// feeds it from its first instant, the card's idle level until the music starts), and the
// ring's fill, as the device comes for a buffer, is kept at PrefillMs from then on: with the
// card's flushes (10 ms) and the device's buffer (23 ms) a sample reaches the device 25 to 90 ms
// after the card played it, and the program's thread may stall for about 15 ms without a gap.
//
// Drift: the show is paced to the host's clock, the device plays by its own crystal, and the
// two part slowly (a fraction of a per mille). The device's side watches the ring's fill,
// smoothed over about a second, and when it strays from PrefillMs by more than DriftBandMs it
// drops or repeats single samples, more the further it is off (one to sixteen per device buffer,
// 3 % at most), each where the sound is flattest (two equal neighbours make it exact), so the
// difference never builds up, and a device that stood still for a moment is caught up with
// within seconds, without a seam. Bigger jumps are for faults only: a ring that runs dry holds
// the last level and starts again at PrefillMs (an underrun); one that is fuller than
// HighWaterMs (the device stood still for longer) drops its oldest samples down to PrefillMs
// at once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "demo/program.h"
#include "host/sdl_setup.h"
#include "host/wav.h"
#include "host/fanout.h"
#include "pc/sinks.h"

namespace host {

// Single producer, single consumer; the indices only grow, the capacity is a power of two.
class SampleRing {
 public:
  explicit SampleRing(uint32_t capacity);
  // Producer side: copies what fits and returns how many were taken.
  uint32_t Push(const uint8_t* samples, uint32_t count);
  // Consumer side: copies up to `count` and returns how many there were.
  uint32_t Pop(uint8_t* out, uint32_t count);
  // Consumer side: drops up to `count` of the oldest samples.
  void Skip(uint32_t count);
  uint32_t Fill() const;

 private:
  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t mask_;
  std::atomic<uint64_t> write_{0};
  std::atomic<uint64_t> read_{0};
};

class AudioOut final : public pc::AudioSink {
 public:
  static constexpr uint32_t StreamRateHz = demo::MixingRateHz;  // the card's rate in the show
  static constexpr uint32_t PrefillMs = 45;
  static constexpr uint32_t HighWaterMs = 200;
  static constexpr uint32_t DriftBandMs = 2;
  static constexpr uint32_t DeviceBufferSamples = 512;  // 23 ms

  AudioOut();
  ~AudioOut() override;

  // Opens the default output device; false with SDL's reason when there is none.
  bool Open(std::string& error);
  void Samples(int64_t start_ns, uint32_t rate_hz, const uint8_t* samples, uint32_t count) override;
  // Held (the simulated PC paused): the device stops taking sound and goes on, when released,
  // with what it had not played yet.
  void Hold(bool held);

  // The audio thread's side (SDL's callback).
  void Fill(uint8_t* out, int bytes);
  uint64_t Underruns() const { return underruns_.load(std::memory_order_relaxed); }
  // Samples waiting in the ring for the device.
  uint32_t QueuedSamples() const { return ring_.Fill(); }
  // Samples dropped (positive) or repeated (negative) against drift, so far.
  int64_t Corrections() const { return corrections_.load(std::memory_order_relaxed); }

 private:
  static constexpr uint32_t MaxCorrections = 16;  // per device buffer (3 %)
  static constexpr uint32_t ChunkSamples = 4096;
  void FillChunk(uint8_t* out, uint32_t want);

  SampleTimeline timeline_{StreamRateHz};
  SampleRing ring_;
  std::vector<uint8_t> pending_;
  uint32_t device_ = 0;
  SdlSubsystem sdl_;
  // Audio thread only.
  bool playing_ = false;
  uint8_t last_ = 0x80;
  int64_t smoothed_fill_x32_ = 0;  // the ring's fill, 32 times, smoothed
  uint8_t scratch_[ChunkSamples + MaxCorrections] = {};
  std::atomic<uint64_t> underruns_{0};
  std::atomic<int64_t> corrections_{0};
};

// Hands the card's output to every sink added.
class AudioFanout final : public pc::AudioSink {
 public:
  void Add(pc::AudioSink* sink) { sinks_.Add(sink); }
  void Samples(int64_t start_ns, uint32_t rate_hz, const uint8_t* samples, uint32_t count) override {
    sinks_.Call(&pc::AudioSink::Samples, start_ns, rate_hz, samples, count);
  }

 private:
  SinkList<pc::AudioSink> sinks_;
};

}  // namespace host
