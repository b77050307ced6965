// SPDX-License-Identifier: MIT
#pragma once
// Recording sinks for whole-program runs: what the program put on its text screen (with
// colours), the frames it presented, its BIOS and DOS calls, and scripted keys.

#include <cstdint>
#include <string>
#include <vector>

#include "pc/sinks.h"
#include "pc/vga.h"

namespace testing_sinks {

struct Cell {
  uint8_t Column, Row, Ch, Attribute;
};

class RecordingText final : public pc::TextSink {
 public:
  void ModeSet(uint8_t mode) override { modes.push_back(mode); }
  void CellWritten(uint8_t column, uint8_t row, uint8_t ch, uint8_t attribute) override {
    cells.push_back({column, row, ch, attribute});
    screen[row][column] = ch;
    colours[row][column] = attribute;
  }
  void CursorMoved(uint8_t, uint8_t) override {}
  void CursorShape(uint8_t start_line, uint8_t) override { cursor_hidden = start_line & 0x20; }
  void ScrolledUp(uint8_t lines) override {
    for (int r = 0; r < 25; ++r)
      for (int c = 0; c < 80; ++c) {
        screen[r][c] = r + lines < 25 ? screen[r + lines][c] : ' ';
        colours[r][c] = r + lines < 25 ? colours[r + lines][c] : 7;
      }
  }
  // Row r of the screen as text, trailing blanks removed.
  std::string Row(int r) const {
    std::string s(reinterpret_cast<const char*>(screen[r]), 80);
    while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
    return s;
  }
  // Every character written, in order (text of the whole run).
  std::string Written() const {
    std::string s;
    for (const Cell& c : cells) s += static_cast<char>(c.Ch);
    return s;
  }

  std::vector<uint8_t> modes;
  std::vector<Cell> cells;
  uint8_t screen[25][80] = {};
  uint8_t colours[25][80] = {};
  bool cursor_hidden = false;
};

class RecordingVideo final : public pc::VideoSink {
 public:
  struct Frame {
    int64_t TimeNs;
    std::vector<uint8_t> Pixels;   // 64,000
    std::vector<uint8_t> Palette;  // 768
  };
  void ModeSet(uint8_t mode) override { modes.push_back(mode); }
  void Retrace(uint64_t, int64_t, const pc::VideoState&) override { ++retraces; }
  void FramePresented(int64_t now_ns, const pc::VideoState& vga) override {
    if (keep_frames)
      frames.push_back({now_ns, std::vector<uint8_t>(vga.Graphics, vga.Graphics + 64000),
                        std::vector<uint8_t>(vga.Dac, vga.Dac + 768)});
    ++presented;
  }
  bool keep_frames = true;
  std::vector<uint8_t> modes;
  std::vector<Frame> frames;
  uint64_t presented = 0;
  uint64_t retraces = 0;
};

// The BIOS and DOS calls of a run, as the machine's trace shows them.
class ServiceCalls final : public pc::TraceSink {
 public:
  void Line(pc::TraceDevice, const char* line) override { lines.emplace_back(line); }
  bool Wants(pc::TraceDevice device) const override {
    return device == pc::TraceDevice::Bios || device == pc::TraceDevice::Dos;
  }
  // Whether some line holds `text`.
  bool Any(const std::string& text) const {
    for (const std::string& line : lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> lines;
};

// Keys pressed at fixed virtual times; a waiting read after the last one gets end of input.
class ScriptedKeys final : public pc::KeySource {
 public:
  explicit ScriptedKeys(std::vector<int64_t> times_ns) : times_(std::move(times_ns)) {}
  bool Next(int64_t now_ns, uint16_t& key) override {
    if (next_ < times_.size() && times_[next_] <= now_ns) {
      ++next_;
      key = 0x3920;
      return true;
    }
    return false;
  }
  int64_t NextDueNs() const override { return next_ < times_.size() ? times_[next_] : -1; }
  bool Exhausted() const override { return next_ >= times_.size(); }

 private:
  std::vector<int64_t> times_;
  size_t next_ = 0;
};

}  // namespace testing_sinks
