#pragma once
// The digest of a run: three 64-bit FNV-1a hashes that change with anything the intro shows or
// plays, or with when it does. `frames`: every presented frame, its virtual time and its 64,000
// pixels; `palettes`: every retrace, its index and the 768 DAC bytes as they stood; `audio`:
// every byte the card's DAC played, as the intro sent it (its DacBytes tap: the line output is
// the card's analog stage's, not the intro's). The text (DigestText) is the format of tests/golden/digest.txt:
// three comment lines naming the run and the columns, then `stream count hash` per stream.
//
// It only watches the machine's video and audio sinks, so every host can keep one: the native
// host writes it with --digest FILE, the web page shows it for its golden run, and the golden
// test compares it with the file.

#include <cstdint>
#include <string>
#include <vector>

#include "pc/sinks.h"

namespace digest {

// 64-bit FNV-1a: start from the offset basis; for every byte, XOR it in, then multiply by the
// prime (modulo 2^64).
struct Fnv1a64 {
  static constexpr uint64_t OffsetBasis = 0xCBF29CE484222325ull;
  static constexpr uint64_t Prime = 0x00000100000001B3ull;
  uint64_t Value = OffsetBasis;
  uint64_t Count = 0;  // items hashed (frames, retraces, samples)

  void Add(const uint8_t* bytes, size_t n);
  // A number as its eight bytes, least significant first.
  void Add(uint64_t number);
};

// What the run was, for the digest's first line.
struct RunFacts {
  std::string CardWord = "sb16";  // the --card word
  uint16_t CardPort = 0x220;
  uint8_t CardIrq = 5;
  std::vector<int64_t> KeyAtNs;   // scripted key presses
  bool RealTime = false;          // paced to the wall clock (then not reproducible)
  std::string CommandTail;        // the DOS command line
  uint32_t MemoryKiB = 600;       // free conventional memory at start
};

// The fixed run the suite keeps the digest of: the default card, a key after 60 s, nothing else.
RunFacts GoldenRun();
// The first line's description: "golden run: default card (sb16 at 220h, IRQ 5), key at 60 s,
// deterministic" for the golden run; the same parts, without "golden", for any other.
std::string DescribeRun(const RunFacts& run);

class Digests final : public pc::VideoSink, public pc::AudioSink {
 public:
  void ModeSet(uint8_t) override {}
  void FramePresented(int64_t now_ns, const pc::VideoState& vga) override;
  void Retrace(uint64_t index, int64_t now_ns, const pc::VideoState& vga) override;
  void DacBytes(int64_t start_ns, uint32_t rate_hz, const uint8_t* bytes, uint32_t count) override;
  void LineOut(uint64_t, uint32_t, const float*, uint32_t) override {}
  bool WantsLineOut() const override { return false; }

  // The digest file's text.
  std::string Text(const RunFacts& run) const;

  const Fnv1a64& Frames() const { return frames_; }
  const Fnv1a64& Palettes() const { return palettes_; }
  const Fnv1a64& Audio() const { return audio_; }

 private:
  Fnv1a64 frames_, palettes_, audio_;
};

}  // namespace digest
