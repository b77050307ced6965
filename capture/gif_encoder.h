// SPDX-License-Identifier: MIT
#pragma once
// --record FILE.gif: an animated GIF written by the program itself, so that every frame keeps
// the intro's own palette (a local colour table of the frame's 256 colours) and every pixel its
// exact colour. No sound: a GIF has none.
//
// Frame k is shown from round(100 k / fps) to round(100 (k + 1) / fps) hundredths of a second:
// the times are hundredths, and rounding each moment (never each delay) keeps the whole in step
// with the frame rate (3, 3, 4, 3, 3, 4... at 30 a second). It loops forever, as GIFs do on
// the web. The file is an OutputFile: complete or not there.

#include <cstdint>
#include <string>
#include <vector>

#include "capture/output_file.h"
#include "capture/record_encoder.h"

namespace host {

class GifEncoder final : public VideoEncoder {
 public:
  // Opens the file for frames of width x height at `fps` a second; false with a message.
  bool Start(const std::string& path, int width, int height, uint32_t fps, std::string& error);
  bool WriteFrame(const DeliveryFrame& frame) override;
  std::string Failure() const override { return failure_; }
  // Ends the file and puts it in place; false with a message, nothing left under the name.
  bool Finish(std::string& error);
  void Abort() { file_.Discard(); }

 private:
  void Compress(const DeliveryFrame& frame);
  void Emit(uint32_t code, int size);
  void FlushBlock();

  OutputFile file_;
  int width_ = 0, height_ = 0;
  uint32_t fps_ = 30;
  uint64_t frames_ = 0;
  std::string failure_;
  std::vector<uint8_t> out_;   // the frame's bytes, written at once
  std::vector<int32_t> keys_;  // the code table as a hash: (prefix << 8 | pixel) + 1, 0 free
  std::vector<uint16_t> codes_;
  uint32_t bits_ = 0;
  int bit_count_ = 0;
  uint8_t block_[255] = {};
  int block_size_ = 0;
};

}  // namespace host
