#pragma once
// What the sound card played, as a file: 8-bit unsigned mono PCM in a WAV container, one
// continuous timeline from the program's start to its end, so that a second of the file is a
// second of the show. Stretches in which the card sent nothing hold the last level (the card
// itself sends its idle level while it plays nothing).

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "demo/program.h"
#include "pc/sinks.h"

namespace host {

// Turns the card's timestamped batches into samples at one fixed rate: output sample n (at
// n / rate seconds) is the last card sample played at or before that time. Exact integer
// arithmetic: the same input gives the same output on every run.
class SampleTimeline {
 public:
  explicit SampleTimeline(uint32_t rate_hz, uint8_t idle_level = 0x80) : rate_hz_(rate_hz), hold_(idle_level) {}

  // Appends the output samples due before the card sample at `at_ns` to `out`, then takes
  // that sample as the level from `at_ns` on.
  void Add(int64_t at_ns, uint8_t value, std::vector<uint8_t>& out);
  void AddBatch(int64_t start_ns, uint32_t rate_hz, const uint8_t* samples, uint32_t count, std::vector<uint8_t>& out);
  // Appends the output samples due before `end_ns`.
  void Finish(int64_t end_ns, std::vector<uint8_t>& out);

  uint32_t RateHz() const { return rate_hz_; }
  uint64_t Produced() const { return produced_; }

 private:
  uint32_t rate_hz_;
  uint8_t hold_;
  uint64_t produced_ = 0;  // output samples so far
};

class WavWriter final : public pc::AudioSink {
 public:
  // The file rate is the card's: the rate of most of the samples in the first second (the
  // card starts at its power-on rate until the driver sets its own).
  static constexpr int64_t RateDecisionNs = 1'000'000'000;
  static constexpr uint32_t DefaultRateHz = demo::MixingRateHz;  // a file with no card sample at all

  WavWriter() = default;
  ~WavWriter() override;

  // Creates the file; false with a message when it cannot.
  bool Open(const std::string& path, std::string& error);
  void Samples(int64_t start_ns, uint32_t rate_hz, const uint8_t* samples, uint32_t count) override;
  // Pads the timeline to `end_ns`, writes the header's sizes and closes the file; false when a
  // write failed.
  bool Finish(int64_t end_ns);

 private:
  struct Batch {
    int64_t StartNs;
    uint32_t RateHz;
    std::vector<uint8_t> Samples;
  };
  void Decide();
  void Write(std::vector<uint8_t>& pending);

  std::FILE* file_ = nullptr;
  bool failed_ = false;
  std::vector<Batch> early_;  // batches before the rate is decided
  bool decided_ = false;
  SampleTimeline timeline_{DefaultRateHz};
  uint64_t data_bytes_ = 0;
};

}  // namespace host
