// SPDX-License-Identifier: MIT
#include "capture/gif_encoder.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {

constexpr int MinCodeSize = 8;  // 256 colours
constexpr uint32_t ClearCode = 1u << MinCodeSize;
constexpr uint32_t EndCode = ClearCode + 1;
constexpr uint32_t FirstFree = ClearCode + 2;
// The table is begun afresh one code before it would be full (4,096 codes), which every
// decoder reads the same way.
constexpr uint32_t TableLimit = 4095;
constexpr size_t HashSize = 8192;  // a power of two, at least twice the codes

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

bool GifEncoder::Start(const std::string& path, int width, int height, uint32_t fps, std::string& error) {
  width_ = width;
  height_ = height;
  fps_ = fps;
  if (!file_.Open(path, error)) return false;
  out_.clear();
  const uint8_t header[] = {'G', 'I', 'F', '8', '9', 'a'};
  out_.insert(out_.end(), header, header + sizeof header);
  Put16(out_, uint32_t(width));
  Put16(out_, uint32_t(height));
  // No global colour table (each frame has its own), 8 bits of colour resolution.
  out_.insert(out_.end(), {0x70, 0, 0});
  // Loop forever.
  const uint8_t loop[] = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
  out_.insert(out_.end(), loop, loop + sizeof loop);
  keys_.assign(HashSize, 0);
  codes_.assign(HashSize, 0);
  if (!file_.Write(out_.data(), out_.size())) {
    file_.Commit(error);  // puts nothing in place; names the reason
    return false;
  }
  return true;
}

void GifEncoder::FlushBlock() {
  if (block_size_ == 0) return;
  out_.push_back(static_cast<uint8_t>(block_size_));
  out_.insert(out_.end(), block_, block_ + block_size_);
  block_size_ = 0;
}

void GifEncoder::Emit(uint32_t code, int size) {
  bits_ |= code << bit_count_;
  bit_count_ += size;
  while (bit_count_ >= 8) {
    block_[block_size_++] = static_cast<uint8_t>(bits_);
    bits_ >>= 8;
    bit_count_ -= 8;
    if (block_size_ == 255) FlushBlock();
  }
}

// LZW, as GIF has it: codes from 9 to 12 bits, least significant bit first, in blocks of at
// most 255 bytes.
void GifEncoder::Compress(const DeliveryFrame& frame) {
  out_.push_back(MinCodeSize);
  bits_ = 0;
  bit_count_ = 0;
  block_size_ = 0;
  std::fill(keys_.begin(), keys_.end(), 0);
  int size = MinCodeSize + 1;
  uint32_t next = FirstFree;
  Emit(ClearCode, size);
  uint32_t prefix = frame.Rows[0][0];
  bool first = true;
  for (int y = 0; y < frame.Height; ++y) {
    const uint8_t* row = frame.Rows[y];
    for (int x = 0; x < frame.Width; ++x) {
      if (first) {
        first = false;
        continue;
      }
      const uint8_t pixel = row[x];
      const int32_t key = int32_t(prefix << 8 | pixel) + 1;
      size_t slot = (size_t(key) * 2654435761u) & (HashSize - 1);
      while (keys_[slot] != 0 && keys_[slot] != key) slot = (slot + 1) & (HashSize - 1);
      if (keys_[slot] == key) {
        prefix = codes_[slot];
        continue;
      }
      Emit(prefix, size);
      keys_[slot] = key;
      codes_[slot] = static_cast<uint16_t>(next++);
      if (next == (1u << size) + 1 && size < 12) ++size;  // the decoder's table has grown past this size
      if (next == TableLimit) {
        Emit(ClearCode, size);
        std::fill(keys_.begin(), keys_.end(), 0);
        size = MinCodeSize + 1;
        next = FirstFree;
      }
      prefix = pixel;
    }
  }
  Emit(prefix, size);
  // The decoder adds a code after this one too, and may read the end at one bit more.
  if (++next == (1u << size) + 1 && size < 12) ++size;
  Emit(EndCode, size);
  if (bit_count_ > 0) Emit(0, 8 - bit_count_);
  FlushBlock();
  out_.push_back(0);  // the end of the blocks
}

bool GifEncoder::WriteFrame(const DeliveryFrame& frame) {
  if (file_.Failed()) return false;
  out_.clear();
  // How long it shows: to the next moment, each rounded to hundredths.
  const uint64_t from = (200 * frames_ + fps_) / (2 * fps_), to = (200 * (frames_ + 1) + fps_) / (2 * fps_);
  // Graphic control: the frame replaces the one before (no transparency), for `to - from`.
  out_.insert(out_.end(), {0x21, 0xF9, 4, 0x04});
  Put16(out_, uint32_t(to - from));
  out_.insert(out_.end(), {0, 0});
  // The whole picture, with a local colour table of 256 entries (the palette comes as B, G, R, A).
  out_.push_back(0x2C);
  Put16(out_, 0);
  Put16(out_, 0);
  Put16(out_, uint32_t(width_));
  Put16(out_, uint32_t(height_));
  out_.push_back(0x80 | 7);
  for (int i = 0; i < 256; ++i) {
    out_.push_back(frame.Palette[i * 4 + 2]);
    out_.push_back(frame.Palette[i * 4 + 1]);
    out_.push_back(frame.Palette[i * 4]);
  }
  Compress(frame);
  ++frames_;
  if (file_.Write(out_.data(), out_.size())) return true;
  failure_ = "cannot write '" + file_.Path() + "'";
  return false;
}

bool GifEncoder::Finish(std::string& error) {
  const uint8_t trailer = 0x3B;
  file_.Write(&trailer, 1);
  return file_.Commit(error);
}

}  // namespace host
