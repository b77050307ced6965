#pragma once
// What the sound card played, as a file: 8-bit unsigned mono PCM in a WAV container, one
// continuous timeline from the program's start to its end, so that a second of the file is a
// second of the show. Stretches in which the card sent nothing hold the last level (the card
// itself sends its idle level while it plays nothing).

#include <cstdint>
#include <string>
#include <vector>

#include "demo/program.h"
#include "host/output_file.h"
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

  // The sizes in the header of a WAV written as a stream (into a FIFO or a device), which cannot
  // be gone back to: the largest, "as long as it goes on", as other streaming tools write it.
  static constexpr uint32_t StreamSize = 0xFFFFFFFF;

  // The most sound data a RIFF file can describe: its size field (36 + the data) is 32 bits.
  // That is more than 50 hours at the card's rate, but a run waiting at a terminal with no show
  // to pace it gets there in minutes.
  static constexpr uint64_t MostDataBytes = 0xFFFFFFFFull - 36;

  // `most_data_bytes`: the limit past which the run ends as a host failure and no file is made
  // (a stream has no sizes to outgrow and goes on).
  explicit WavWriter(uint64_t most_data_bytes = MostDataBytes) : most_data_bytes_(most_data_bytes) {}

  // Starts the file (see OutputFile: a regular file appears only once it is complete); false
  // with a message when it cannot.
  bool Open(const std::string& path, std::string& error);
  void Samples(int64_t start_ns, uint32_t rate_hz, const uint8_t* samples, uint32_t count) override;
  // Pads the timeline to `end_ns`, writes the header's sizes and puts the file in place; false
  // with a message naming the file and the reason when a write failed.
  bool Finish(int64_t end_ns, std::string& error);
  // A run that failed: the file is not made and the old one stays as it was.
  void Discard() { file_.Discard(); }

 private:
  struct Batch {
    int64_t StartNs;
    uint32_t RateHz;
    std::vector<uint8_t> Samples;
  };
  void Decide();
  void Write(std::vector<uint8_t>& pending);
  std::string TooLong() const;  // the message once the data has passed its limit

  OutputFile file_;
  std::vector<Batch> early_;  // batches before the rate is decided
  bool decided_ = false;
  SampleTimeline timeline_{DefaultRateHz};
  uint64_t data_bytes_ = 0;
  uint64_t most_data_bytes_;
  bool too_long_ = false;  // the data passed most_data_bytes_: the file was given up
};

}  // namespace host
