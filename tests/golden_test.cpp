// One fixed deterministic run of the whole program (the default card, a key after 60 s of show
// time, the end screen answered by the end of input), reduced to three digests: every presented
// frame with its time, the palette at every retrace, and every byte the card played. Any change
// to what the intro shows or plays, or to when, changes one of them.
//
// When such a change is intended, `make golden-refresh` rewrites tests/golden/digest.txt (the
// run that does it fails, so that it cannot pass unnoticed); commit the file with the reason.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "demo/program.h"
#include "pc/machine.h"
#include "pc/sb_card.h"
#include "pc/sinks.h"
#include "pc/vga.h"
#include "test_sinks.h"

namespace {

constexpr int64_t Second = 1'000'000'000;
constexpr int64_t KeyNs = 60 * Second;
constexpr size_t FrameBytes = 320 * 200;
constexpr size_t PaletteBytes = 256 * 3;
const std::string DigestPath = std::string(MODE13_SOURCE_DIR) + "/tests/golden/digest.txt";

// 64-bit FNV-1a: start from the offset basis; for every byte, XOR it in, then multiply by the
// prime (modulo 2^64).
struct Fnv1a64 {
  static constexpr uint64_t OffsetBasis = 0xCBF29CE484222325ull;
  static constexpr uint64_t Prime = 0x00000100000001B3ull;
  uint64_t Value = OffsetBasis;
  uint64_t Count = 0;  // items hashed (frames, retraces, samples)

  void Add(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) Value = (Value ^ bytes[i]) * Prime;
  }
  // A number as its eight bytes, least significant first.
  void Add(uint64_t number) {
    for (int i = 0; i < 8; ++i) Value = (Value ^ ((number >> (8 * i)) & 0xFF)) * Prime;
  }
};

class Digests final : public pc::VideoSink, public pc::AudioSink {
 public:
  void ModeSet(uint8_t) override {}
  void FramePresented(int64_t now_ns, const pc::VideoState& vga) override {
    frames.Add(static_cast<uint64_t>(now_ns));
    frames.Add(vga.Graphics, FrameBytes);
    ++frames.Count;
  }
  void Retrace(uint64_t index, int64_t, const pc::VideoState& vga) override {
    palettes.Add(index);
    palettes.Add(vga.Dac, PaletteBytes);
    ++palettes.Count;
  }
  // The card's own bytes, as the program sent them (the line output is the card's analog
  // stage's, not the program's).
  void DacBytes(int64_t, uint32_t, const uint8_t* samples, uint32_t count) override {
    audio.Add(samples, count);
    audio.Count += count;
  }
  void LineOut(uint64_t, uint32_t, const float*, uint32_t) override {}

  // The digest file: a header naming the run and the columns, then one line per stream.
  std::string Text() const {
    std::ostringstream s;
    s << "# mode13 golden run: default card (sb16 at 220h, IRQ 5), key at 60 s, deterministic\n"
      << "# stream count fnv1a64 (frames: time in ns and 64,000 pixels each; palettes: retrace index\n"
      << "# and 768 DAC bytes each; audio: every byte the card's DAC played)\n";
    Line(s, "frames", frames);
    Line(s, "palettes", palettes);
    Line(s, "audio", audio);
    return s.str();
  }

  Fnv1a64 frames, palettes, audio;

 private:
  static void Line(std::ostringstream& s, const char* name, const Fnv1a64& h) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h.Value));
    s << name << " " << h.Count << " " << hex << "\n";
  }
};

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(Golden, TheFixedRunShowsAndPlaysExactlyWhatItDidWhenTheDigestWasTaken) {
  Digests digests;
  testing_sinks::ScriptedKeys keys({KeyNs});
  pc::MachineConfig config;
  config.Video = &digests;
  config.Audio = &digests;
  config.Keys = &keys;
  pc::Boot(config);
  pc::SetCommandTail("");
  ASSERT_EQ(pc::RunProgram(demo::Main), 0);
  pc::sb::Flush();
  const std::string digest = digests.Text();

  if (const char* refresh = std::getenv("MODE13_GOLDEN_REFRESH"); refresh && *refresh && *refresh != '0') {
    std::ofstream(DigestPath) << digest;
    FAIL() << "golden digest rewritten: commit it with the reason\n" << digest;
  }
  EXPECT_EQ(ReadFile(DigestPath), digest)
      << "the fixed run no longer matches " << DigestPath
      << "; if the change is intended, run `make golden-refresh` and commit the file with the reason";
}

}  // namespace
