#pragma once
// --dump-frames DIR: every frame the program presents, through the DAC as it stood at that
// moment, as an indexed PNG named frame-NNNNNN-TTTTTTTTTTTTus.png (frame number, virtual time).

#include <cstdint>
#include <string>

#include "pc/sinks.h"

namespace host {

class FrameDump final : public pc::VideoSink {
 public:
  explicit FrameDump(std::string directory) : directory_(std::move(directory)) {}
  void ModeSet(uint8_t) override {}
  void Retrace(uint64_t, int64_t, const pc::VideoState&) override {}
  void FramePresented(int64_t now_ns, const pc::VideoState& vga) override;
  uint32_t Count() const { return count_; }

 private:
  std::string directory_;
  uint32_t count_ = 0;
};

// Passes every call on to up to four sinks.
class VideoFanout final : public pc::VideoSink {
 public:
  void Add(pc::VideoSink* sink) {
    if (sink && n_ < 4) sinks_[n_++] = sink;
  }
  void ModeSet(uint8_t mode) override {
    for (int i = 0; i < n_; ++i) sinks_[i]->ModeSet(mode);
  }
  void Retrace(uint64_t index, int64_t now_ns, const pc::VideoState& vga) override {
    for (int i = 0; i < n_; ++i) sinks_[i]->Retrace(index, now_ns, vga);
  }
  void FramePresented(int64_t now_ns, const pc::VideoState& vga) override {
    for (int i = 0; i < n_; ++i) sinks_[i]->FramePresented(now_ns, vga);
  }

 private:
  pc::VideoSink* sinks_[4] = {};
  int n_ = 0;
};

}  // namespace host
