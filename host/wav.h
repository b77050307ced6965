#pragma once
// The card's line output as a file (--wav): 16-bit signed mono PCM in a WAV container at the
// line's own rate (96 kHz, the rate at which the card's analog stage runs), before the speaker
// level: the signal a cable from the card's line-out jack would carry. One continuous timeline
// from the program's start to its end, so that a second of the file is a second of the show.
// Samples beyond full scale (the 16's tone and gain allow them) are clipped.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pc/sinks.h"

namespace host {

// A line sample as a 16-bit one: 1.0 is 32767, clipped, rounded to nearest.
int16_t ToPcm16(float sample);

class WavWriter final : public pc::AudioSink {
 public:
  WavWriter() = default;
  ~WavWriter() override;

  // Creates the file; false with a message when it cannot.
  bool Open(const std::string& path, std::string& error);
  void LineOut(uint64_t first, uint32_t rate_hz, const float* samples, uint32_t count) override;
  // Pads the timeline to `end_ns` with the last level, writes the header's sizes and closes the
  // file; false when a write failed.
  bool Finish(int64_t end_ns);

  uint32_t RateHz() const { return rate_hz_; }

 private:
  void Write(const int16_t* samples, size_t count);
  void PadTo(uint64_t samples);

  std::FILE* file_ = nullptr;
  bool failed_ = false;
  uint32_t rate_hz_;
  uint64_t written_ = 0;  // samples
  int16_t last_ = 0;
};

}  // namespace host
