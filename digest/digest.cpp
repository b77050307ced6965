/*
 * Keeps three running hashes, fed by the machine's video and audio callbacks, and formats them on
 * request. Frames and palettes mix in a time or index before their bytes, so the same picture at
 * another moment changes the hash. Audio mixes in the bytes alone, so neither the split into calls
 * nor the start time or rate matters. Text alters nothing and can be called in mid-run.
 */
#include "digest/digest.h"

#include <cinttypes>
#include <cstdio>

#include "pc/vga.h"

namespace digest {

namespace {

constexpr size_t FrameBytes = 320 * 200;
constexpr size_t PaletteBytes = 256 * 3;
constexpr int64_t Second = 1'000'000'000;

void Line(std::string& out, const char* name, const Fnv1a64& h) {
  char line[96];
  std::snprintf(line, sizeof line, "%s %" PRIu64 " %016" PRIx64 "\n", name, h.Count, h.Value);
  out += line;
}

// Seconds as the command line takes them: 60, 12.5, 0.000000001.
std::string Seconds(int64_t ns) {
  char text[48];
  // Nine padded decimals, then trimmed: 12.5 s is "12.500000000" and becomes "12.5". For 60 s the
  // point stops the trimming at "60.", so the zero of 60 survives.
  std::snprintf(text, sizeof text, "%" PRId64 ".%09" PRId64, ns / Second, ns % Second);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%Xh", value);
  return text;
}

}  // namespace

void Fnv1a64::Add(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) Value = (Value ^ bytes[i]) * Prime;
}

void Fnv1a64::Add(uint64_t number) {
  // Shifting the bytes out makes the result independent of the host's byte order.
  for (int i = 0; i < 8; ++i) Value = (Value ^ ((number >> (8 * i)) & 0xFF)) * Prime;
}

RunFacts GoldenRun() {
  RunFacts run;
  // Everything else stays at the RunFacts defaults, so changing a default also changes which run
  // counts as golden.
  run.KeyAtNs = {60 * Second};
  return run;
}

std::string DescribeRun(const RunFacts& run) {
  const RunFacts golden = GoldenRun();
  bool default_card = run.CardWord == golden.CardWord && run.CardPort == golden.CardPort && run.CardIrq == golden.CardIrq;
  std::string card = run.CardWord + " at " + Hex(run.CardPort) + ", IRQ " + std::to_string(run.CardIrq);
  std::string text;
  // Tested first, because a run without a card has no use for the port and IRQ already put into
  // `card`.
  if (run.CardWord == "none") text = "no card";
  else if (default_card) text = "default card (" + card + ")";
  else text = "card " + card;

  if (run.KeyAtNs.empty()) {
    text += ", no scripted key";
  } else {
    text += run.KeyAtNs.size() == 1 ? ", key at " : ", keys at ";
    for (size_t i = 0; i < run.KeyAtNs.size(); ++i) text += (i ? ", " : "") + Seconds(run.KeyAtNs[i]) + " s";
  }
  if (run.MemoryKiB != golden.MemoryKiB) text += ", " + std::to_string(run.MemoryKiB) + " KiB free";
  if (!run.CommandTail.empty()) text += ", command line '" + run.CommandTail + "'";
  text += run.RealTime ? ", real time" : ", deterministic";

  // Repeats the conditions that shape the text above; a new RunFacts field has to be added in both
  // places, or a differing run would still be called golden.
  bool is_golden = default_card && run.KeyAtNs == golden.KeyAtNs && run.MemoryKiB == golden.MemoryKiB &&
                   run.CommandTail.empty() && !run.RealTime;
  return (is_golden ? "golden run: " : "run: ") + text;
}

void Digests::FramePresented(int64_t now_ns, const pc::VideoState& vga) {
  frames_.Add(static_cast<uint64_t>(now_ns));
  frames_.Add(vga.Graphics, FrameBytes);
  ++frames_.Count;
}

void Digests::Retrace(uint64_t index, int64_t, const pc::VideoState& vga) {
  palettes_.Add(index);
  palettes_.Add(vga.Dac, PaletteBytes);
  ++palettes_.Count;
}

void Digests::DacBytes(int64_t, uint32_t, const uint8_t* bytes, uint32_t count) {
  audio_.Add(bytes, count);
  // Counts bytes, not calls; Add leaves Count alone, so each callback keeps its own.
  audio_.Count += count;
}

std::string Digests::Text(const RunFacts& run) const {
  std::string s = "# mode13 " + DescribeRun(run) + "\n";
  s += "# stream count fnv1a64 (frames: time in ns and 64,000 pixels each; palettes: retrace index\n"
       "# and 768 DAC bytes each; audio: every byte the card's DAC played)\n";
  Line(s, "frames", frames_);
  Line(s, "palettes", palettes_);
  Line(s, "audio", audio_);
  return s;
}

}  // namespace digest
