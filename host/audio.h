#pragma once
// Sound out of the speakers: the card's output, put on the show's timeline at the card's rate
// on the program's thread, passed through a lock-free single-producer ring to SDL's audio
// thread, which touches nothing but the ring. SDL converts to the device's own rate.
//
// Latency: playback starts once PrefillMs of sound is in the ring, so a little more than that
// plus the device's buffer; the ring is kept below HighWaterMs by dropping the newest samples
// (the host clock and the device clock drift apart slowly). When the ring runs dry the device
// holds the last level and waits for the prefill again.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/wav.h"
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
  uint32_t Fill() const;

 private:
  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t mask_;
  std::atomic<uint64_t> write_{0};
  std::atomic<uint64_t> read_{0};
};

class AudioOut final : public pc::AudioSink {
 public:
  static constexpr uint32_t StreamRateHz = 22222;  // the card's rate in the show
  static constexpr uint32_t PrefillMs = 40;
  static constexpr uint32_t HighWaterMs = 120;

  AudioOut();
  ~AudioOut() override;

  // Opens the default output device; false with SDL's reason when there is none.
  bool Open(std::string& error);
  void Samples(int64_t start_ns, uint32_t rate_hz, const uint8_t* samples, uint32_t count) override;

  // The audio thread's side (SDL's callback).
  void Fill(uint8_t* out, int bytes);
  uint64_t Underruns() const { return underruns_.load(std::memory_order_relaxed); }

 private:
  SampleTimeline timeline_{StreamRateHz};
  SampleRing ring_;
  std::vector<uint8_t> pending_;
  uint32_t device_ = 0;
  bool subsystem_ = false;
  // Audio thread only.
  bool playing_ = false;
  uint8_t last_ = 0x80;
  std::atomic<uint64_t> underruns_{0};
};

// Hands the card's output to several sinks.
class AudioFanout final : public pc::AudioSink {
 public:
  void Add(pc::AudioSink* sink) {
    if (sink && n_ < 4) sinks_[n_++] = sink;
  }
  void Samples(int64_t start_ns, uint32_t rate_hz, const uint8_t* samples, uint32_t count) override {
    for (int i = 0; i < n_; ++i) sinks_[i]->Samples(start_ns, rate_hz, samples, count);
  }

 private:
  pc::AudioSink* sinks_[4] = {};
  int n_ = 0;
};

}  // namespace host
