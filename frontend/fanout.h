// SPDX-License-Identifier: MIT
#pragma once
// One sink that passes every call on to any number of sinks of the same interface, in the
// order they were added: the window, the recorder, the dumps and the screenshots all watch one
// VGA, and the speakers, the WAV file and the recording all hear one card.

#include <cstddef>
#include <utility>
#include <vector>

#include "pc/sinks.h"

namespace host {

template <class Sink>
class SinkList {
 public:
  // A null sink (a back-end that is not in use) is left out.
  void Add(Sink* sink) {
    if (sink) sinks_.push_back(sink);
  }
  template <class... Params, class... Args>
  void Call(void (Sink::*method)(Params...), Args&&... args) const {
    for (Sink* sink : sinks_) (sink->*method)(args...);
  }
  size_t Size() const { return sinks_.size(); }
  // Whether any sink answers yes.
  bool Any(bool (Sink::*question)() const) const {
    for (Sink* sink : sinks_)
      if ((sink->*question)()) return true;
    return false;
  }

 private:
  std::vector<Sink*> sinks_;
};

// Hands the card's output to every sink added.
class AudioFanout final : public pc::AudioSink {
 public:
  void Add(pc::AudioSink* sink) { sinks_.Add(sink); }
  void LineOut(uint64_t first, uint32_t rate_hz, const float* samples, uint32_t count) override {
    sinks_.Call(&pc::AudioSink::LineOut, first, rate_hz, samples, count);
  }
  void DacBytes(int64_t start_ns, uint32_t rate_hz, const uint8_t* bytes, uint32_t count) override {
    sinks_.Call(&pc::AudioSink::DacBytes, start_ns, rate_hz, bytes, count);
  }
  bool WantsLineOut() const override { return sinks_.Any(&pc::AudioSink::WantsLineOut); }

 private:
  SinkList<pc::AudioSink> sinks_;
};

}  // namespace host
