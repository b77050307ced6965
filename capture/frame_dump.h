// SPDX-License-Identifier: MIT
#pragma once
// --dump-frames DIR: every frame the program presents, through the DAC as it stood at that
// moment, as an indexed PNG named frame-NNNNNN-TTTTTTTTTTTTus.png (frame number, virtual time),
// each complete or not there at all.

#include <cstdint>
#include <string>

#include "frontend/fanout.h"
#include "pc/sinks.h"

namespace host {

class FrameDump final : public pc::VideoSink {
 public:
  // Removes what a killed run left there half-written.
  explicit FrameDump(std::string directory);
  void ModeSet(uint8_t) override {}
  void Retrace(uint64_t, int64_t, const pc::VideoState&) override {}
  void FramePresented(int64_t now_ns, const pc::VideoState& vga) override;
  uint32_t Count() const { return count_; }

 private:
  std::string directory_;
  uint32_t count_ = 0;
};

// Passes every call on to every sink added.
class VideoFanout final : public pc::VideoSink {
 public:
  void Add(pc::VideoSink* sink) { sinks_.Add(sink); }
  void ModeSet(uint8_t mode) override { sinks_.Call(&pc::VideoSink::ModeSet, mode); }
  void Retrace(uint64_t index, int64_t now_ns, const pc::VideoState& vga) override {
    sinks_.Call(&pc::VideoSink::Retrace, index, now_ns, vga);
  }
  void FramePresented(int64_t now_ns, const pc::VideoState& vga) override {
    sinks_.Call(&pc::VideoSink::FramePresented, now_ns, vga);
  }

 private:
  SinkList<pc::VideoSink> sinks_;
};

}  // namespace host
