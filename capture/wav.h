// SPDX-License-Identifier: MIT
#pragma once
// The card's line output as a file (--wav): 16-bit signed mono PCM in a WAV container at the
// line's own rate (96 kHz, the rate at which the card's analog stage runs), before the speaker
// level: the signal a cable from the card's line-out jack would carry. One continuous timeline
// from the program's start to its end, so that a second of the file is a second of the show.
// Samples beyond full scale (the 16's tone and gain allow them) are clipped.

#include <cstdint>
#include <string>
#include <vector>

#include "capture/output_file.h"
#include "pc/sinks.h"

namespace host {

// A line sample as a 16-bit one: 1.0 is 32767, clipped, rounded to nearest.
int16_t ToPcm16(float sample);

class WavWriter final : public pc::AudioSink {
 public:
  // The sizes in the header of a WAV written as a stream (into a FIFO or a device), which cannot
  // be gone back to: the largest, "as long as it goes on", as other streaming tools write it.
  static constexpr uint32_t StreamSize = 0xFFFFFFFF;

  // The most sound data a RIFF file can describe: its size field (36 + the data) is 32 bits.
  // That is more than 6 hours at the line's rate, but a run waiting at a terminal with no show
  // to pace it gets there in minutes.
  static constexpr uint64_t MostDataBytes = 0xFFFFFFFFull - 36;

  // `most_data_bytes`: the limit past which the run ends as a host failure and no file is made
  // (a stream has no sizes to outgrow and goes on).
  explicit WavWriter(uint64_t most_data_bytes = MostDataBytes) : most_data_bytes_(most_data_bytes) {}

  // Starts the file (see OutputFile: a regular file appears only once it is complete); false
  // with a message when it cannot.
  bool Open(const std::string& path, std::string& error);
  void LineOut(uint64_t first, uint32_t rate_hz, const float* samples, uint32_t count) override;
  // Pads the timeline to `end_ns` with the last level, writes the header's sizes and puts the
  // file in place; false with a message naming the file and the reason when a write failed.
  bool Finish(int64_t end_ns, std::string& error);
  // A run that failed: the file is not made and the old one stays as it was.
  void Discard() { file_.Discard(); }

  uint32_t RateHz() const { return rate_hz_; }

 private:
  void Write(const int16_t* samples, size_t count);
  void PadTo(uint64_t samples);
  std::string TooLong() const;  // the message once the data has passed its limit

  OutputFile file_;
  uint32_t rate_hz_ = 0;
  uint64_t written_ = 0;  // samples
  int16_t last_ = 0;
  uint64_t most_data_bytes_;
  bool too_long_ = false;  // the data passed most_data_bytes_: the file was given up
};

}  // namespace host
