// SPDX-License-Identifier: MIT
// The digest's own streams and its parts, on a small synthetic run: what each whole-run line
// hashes, that sound belongs to the part of its time whenever it is delivered, and that a
// difference is named by its first part and second.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "pc/vga.h"

namespace {

constexpr int64_t Ms = 1'000'000;

// The part the synthetic show is in, set by the run below.
std::string g_part = "one";
std::string Part() { return g_part; }

struct Changes {
  int64_t DacShiftNs = 0;       // moves the DAC's runs in time
  uint8_t ByteAt2500Ms = 0x80;  // the DAC byte played at 2.5 s
  float LineScale = 1.0f;
  int64_t FrameShiftNs = 0;
  bool DacLate = false;  // each DAC run delivered after the frame that follows its bytes
};

// Three seconds of show in graphics after a report: a frame and a retrace every 100 ms, part
// "one" until 1.2 s, then "two"; the DAC at 10 kHz in runs of 50 ms, the line at 1 kHz.
std::string Digest(const Changes& r) {
  digest::Digests d(Part);
  std::vector<uint8_t> pixels(64000), dac(768);
  pc::VideoState vga{};
  vga.Mode = 0x13;
  vga.Graphics = pixels.data();
  vga.Dac = dac.data();
  g_part = "one";
  d.Retrace(0, 0, vga);
  d.ModeSet(0x13);
  std::vector<uint8_t> run(500);
  std::vector<float> line(50);
  for (int step = 0; step < 60; ++step) {
    const int64_t t = step * 50 * Ms;
    for (size_t i = 0; i < run.size(); ++i)
      run[i] = t + static_cast<int64_t>(i) * 100'000 == 2500 * Ms ? r.ByteAt2500Ms : static_cast<uint8_t>(0x80 + step);
    for (size_t i = 0; i < line.size(); ++i) line[i] = r.LineScale * 0.01f * static_cast<float>(step % 7);
    if (!r.DacLate) d.DacBytes(t + r.DacShiftNs, 10'000, run.data(), static_cast<uint32_t>(run.size()));
    d.LineOut(static_cast<uint64_t>(step) * 50, 1'000, line.data(), static_cast<uint32_t>(line.size()));
    if (step % 2 == 1) {
      if (t >= 1200 * Ms) g_part = "two";
      pixels[step] = static_cast<uint8_t>(step);
      dac[step] = static_cast<uint8_t>(step & 63);
      d.Retrace(static_cast<uint64_t>(step), t + 10 * Ms, vga);
      d.FramePresented(t + 20 * Ms + r.FrameShiftNs, vga);
    }
    if (r.DacLate) d.DacBytes(t + r.DacShiftNs, 10'000, run.data(), static_cast<uint32_t>(run.size()));
  }
  return d.Text(digest::GoldenRun());
}

std::string LineOf(const std::string& text, const std::string& start) {
  size_t at = text.find("\n" + start + " ");
  if (at == std::string::npos) return "";
  return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

TEST(DigestStreams, EachWholeRunLineChangesWithWhatItHashes) {
  struct Case {
    const char* What;
    Changes Changed;
    std::vector<std::string> Differ;  // of frames, palettes, audio, dac, line
  };
  const Case cases[] = {
      {"the DAC's bytes later by 1 us", {.DacShiftNs = 1000}, {"dac"}},
      {"one DAC byte", {.ByteAt2500Ms = 0x11}, {"audio", "dac"}},
      {"the line output a little louder", {.LineScale = 1.01f}, {"line"}},
      {"the frames later by 1 ns", {.FrameShiftNs = 1}, {"frames"}},
  };
  const std::string base = Digest({});
  for (const Case& c : cases) {
    const std::string changed = Digest(c.Changed);
    for (const std::string stream : {"frames", "palettes", "audio", "dac", "line"}) {
      bool differs = std::find(c.Differ.begin(), c.Differ.end(), stream) != c.Differ.end();
      EXPECT_EQ(LineOf(base, stream) != LineOf(changed, stream), differs) << c.What << ": " << stream;
    }
  }
}

TEST(DigestParts, SoundBelongsToThePartOfItsTimeHoweverLateItIsDelivered) {
  const std::string early = Digest({}), late = Digest({.DacLate = true});
  EXPECT_EQ(early, late) << digest::FirstDifference(early, late);
  // The report lasts until the first retrace in mode 13h (60 ms), part "two" begins at the
  // retrace at 1.26 s: the 1.2 s of DAC bytes at 10 kHz between are part one's.
  EXPECT_NE(LineOf(early, "part report 0").find(" dac 600 "), std::string::npos) << early;
  EXPECT_NE(LineOf(early, "part one 0.06").find(" dac 12000 "), std::string::npos) << early;
  EXPECT_NE(LineOf(early, "part two 1.26").find(" dac 17400 "), std::string::npos) << early;
  EXPECT_NE(LineOf(early, "at two 2").find(" dac 10000 "), std::string::npos) << early;
}

TEST(DigestParts, ADifferenceIsNamedByItsFirstPartAndSecond) {
  const std::string base = Digest({}), changed = Digest({.ByteAt2500Ms = 0x11});
  const std::string where = digest::FirstDifference(base, changed);
  EXPECT_NE(where.find("whole run: audio, dac differ"), std::string::npos) << where;
  EXPECT_NE(where.find("first part that differs: part two 1.26: dac"), std::string::npos) << where;
  EXPECT_NE(where.find("first second that differs: at two 2: dac"), std::string::npos) << where;
  EXPECT_EQ(digest::FirstDifference(base, base), "");
}

}  // namespace
