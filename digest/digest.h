// SPDX-License-Identifier: MIT
#pragma once
// The digest of a run: 64-bit FNV-1a hashes that change with anything the intro shows or plays,
// or with when it does. The text (DigestText) is the format of tests/golden/digest.txt.
//
// Three whole-run lines, `stream count hash`: `frames`: every presented frame, its virtual time
// and its 64,000 pixels; `palettes`: every retrace, its index and the 768 DAC bytes as they
// stood; `audio`: every byte the card's DAC played, as the intro sent it (its DacBytes tap).
// Then two more whole-run lines: `dac`: the same bytes with their times (each run of bytes the
// card delivers: the time of its first byte, its rate and its length, then its bytes); `line`:
// the card's line output as 16-bit samples (1.0 is 32767, clipped, rounded to nearest), what a
// WAV file of the run holds.
//
// Then the same four streams for each part of the show (`part NAME START frames N H palettes N H
// dac N H line N H`, START in seconds), and for each second of each part (`at NAME SECOND ...`),
// so that a run that differs says in which part and which second it first does. The parts come
// from a function of the host's (PartOfShow): asked at every frame and retrace, it names the
// part the show is in; the digest itself names the time before the first mode 13h "report". A
// frame or retrace belongs to the part named at it; a DAC byte or line sample to the part of its
// time (a part begins at the frame or retrace where it is first named). In the part and second
// lines a frame and a palette are hashed as their whole-run hashes of their own.
//
// It only watches the machine's video and audio sinks, so every host can keep one: the native
// host writes it with --digest FILE, the web page shows it for its golden run, and the golden
// test compares it with the file.

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pc/sb_models.h"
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
  std::string CardWord = pc::sb::DefaultCardWord();  // the --card word
  uint16_t CardPort = 0x220;
  uint8_t CardIrq = 5;
  std::vector<int64_t> KeyAtNs;  // scripted key presses
  bool RealTime = false;         // paced to the wall clock (then not reproducible)
  std::string CommandTail;       // the DOS command line
  uint32_t MemoryKiB = 600;      // free conventional memory at start
};

// The fixed run the suite keeps the digest of: the default card, a key after 60 s, nothing else.
RunFacts GoldenRun();
// The first line's description: "golden run: default card (sb16 at 220h, IRQ 5), key at 60 s,
// deterministic" for the golden run; the same parts, without "golden", for any other.
std::string DescribeRun(const RunFacts& run);

// The name of the part of the show now (one word: no spaces), asked once mode 13h is set.
using PartOfShow = std::string (*)();

// A line sample as the digest hashes it: 1.0 is 32767, clipped, rounded to nearest.
int16_t LineSample16(float sample);

class Digests final : public pc::VideoSink, public pc::AudioSink {
 public:
  // Without `part_of_show` everything after the report is one part, "show".
  explicit Digests(PartOfShow part_of_show = nullptr) : part_of_show_(part_of_show) {}

  void ModeSet(uint8_t mode) override;
  void FramePresented(int64_t now_ns, const pc::VideoState& vga) override;
  void Retrace(uint64_t index, int64_t now_ns, const pc::VideoState& vga) override;
  void DacBytes(int64_t start_ns, uint32_t rate_hz, const uint8_t* bytes, uint32_t count) override;
  void LineOut(uint64_t first, uint32_t rate_hz, const float* samples, uint32_t count) override;
  bool WantsLineOut() const override { return true; }

  // The digest file's text.
  std::string Text(const RunFacts& run) const;

  const Fnv1a64& Frames() const { return frames_; }
  const Fnv1a64& Palettes() const { return palettes_; }
  const Fnv1a64& Audio() const { return audio_; }

 private:
  struct Streams {
    Fnv1a64 Frames, Palettes, Dac, Line;
  };
  struct Part {
    std::string Name;
    int64_t StartNs = 0;
    Streams Whole;
  };
  // Sound not yet given to a part: its time is past the last frame or retrace, where a new part
  // may still begin.
  struct Pending {
    int64_t StartNs = 0;
    uint32_t RateHz = 0;
    bool IsLine = false;
    uint64_t FirstSample = 0;      // the line's sample number
    std::vector<uint8_t> Bytes;    // DAC bytes
    std::vector<int16_t> Samples;  // line samples
    size_t Done = 0;               // of them given to their parts
  };

  // A frame or retrace at now_ns: the sound before it settled, the part it belongs to named.
  void Moment(int64_t now_ns);
  // Gives the pending sound before `until_ns` to its parts.
  void Settle(int64_t until_ns);
  size_t PartAt(int64_t ns) const;
  Streams& SecondOf(size_t part, int64_t ns);
  void AddDacByte(int64_t ns, uint8_t byte);
  void AddLineSample(int64_t ns, int16_t sample);

  PartOfShow part_of_show_;
  bool graphics_seen_ = false;
  Fnv1a64 frames_, palettes_, audio_, dac_, line_;
  std::vector<Part> parts_;
  std::map<std::pair<size_t, int64_t>, Streams> seconds_;  // by part, then second
  std::deque<Pending> pending_;
  int64_t settled_ns_ = 0;  // the sound before it has its parts
};

// Where the digest `actual` first departs from `expected`: the whole-run streams that differ,
// then the first part and the first second that do (empty when they are equal).
std::string FirstDifference(const std::string& expected, const std::string& actual);

}  // namespace digest
