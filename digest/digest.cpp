// SPDX-License-Identifier: MIT
#include "digest/digest.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "pc/vga.h"

namespace digest {

namespace {

// Folds a run's frames, palettes and sound into running FNV-1a hashes, prints them as text and
// compares two such texts. Each sink call updates its whole-run hashes at once. Frames and
// retraces also go straight to the current part and second, but sound waits in pending_ until a
// frame or retrace has passed its time, because a new part could still begin before it. Text
// settles whatever is still waiting, on a copy, and writes one line per stream, part and second.
// The comparison works on those lines alone, so it depends on their column layout.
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
  std::snprintf(text, sizeof text, "%" PRId64 ".%09" PRId64, ns / Second, ns % Second);
  // The fraction has nine digits, then loses its trailing zeros: 12.5 s goes from "12.500000000"
  // to "12.5". For 60 s the trimming stops at the point, which goes last, so the zero of "60"
  // stays.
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

// Count is left to the caller, since an item may be a byte, a sample or a whole frame. Splitting
// the same bytes over several calls gives the same Value.
void Fnv1a64::Add(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) Value = (Value ^ bytes[i]) * Prime;
}

// Shifting the bytes out, rather than reading them from memory, makes the hash independent of the
// host's byte order.
void Fnv1a64::Add(uint64_t number) {
  for (int i = 0; i < 8; ++i) Value = (Value ^ ((number >> (8 * i)) & 0xFF)) * Prime;
}

RunFacts GoldenRun() {
  RunFacts run;
  run.KeyAtNs = {60 * Second};
  return run;
}

std::string DescribeRun(const RunFacts& run) {
  const RunFacts golden = GoldenRun();
  bool default_card =
      run.CardWord == golden.CardWord && run.CardPort == golden.CardPort && run.CardIrq == golden.CardIrq;
  std::string card = run.CardWord + " at " + Hex(run.CardPort) + ", IRQ " + std::to_string(run.CardIrq);
  std::string text;
  // Without a card its port and IRQ mean nothing, so they are left out.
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

  // Every field of RunFacts takes part here, the card's three through default_card. A new field
  // must be added too, or a run that differs only in it would still be called golden.
  bool is_golden = default_card && run.KeyAtNs == golden.KeyAtNs && run.MemoryKiB == golden.MemoryKiB &&
                   run.CommandTail.empty() && !run.RealTime;
  return (is_golden ? "golden run: " : "run: ") + text;
}

// The scale is symmetric: -1.0 gives -32767, and -32768 does not occur. In the default rounding
// mode ties go to even, so 0.5 (16383.5) becomes 16384.
int16_t LineSample16(float sample) {
  float scaled = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
  return static_cast<int16_t>(std::lrint(scaled));
}

void Digests::ModeSet(uint8_t mode) {
  // The flag is never cleared, so a later return to text mode does not bring the "report" part
  // back.
  if (mode == 0x13) graphics_seen_ = true;
}

void Digests::Moment(int64_t now_ns) {
  // Must come before a part is added: sound earlier than now_ns still belongs to the parts known
  // so far.
  Settle(now_ns);
  std::string name = !graphics_seen_ ? "report" : part_of_show_ ? part_of_show_() : "show";
  // Only the last part's name is compared, so a name that comes back after another one starts a
  // new part.
  if (parts_.empty() || parts_.back().Name != name) parts_.push_back(Part{std::move(name), now_ns, {}});
  settled_ns_ = std::max(settled_ns_, now_ns);
}

// Needs at least one part, which Settle makes sure of. Searching from the end finds the latest
// part begun by ns; a time before them all falls to part 0.
size_t Digests::PartAt(int64_t ns) const {
  size_t part = parts_.size() - 1;
  while (part > 0 && parts_[part].StartNs > ns) --part;
  return part;
}

// Creates the entry on first use. Seconds count from the start of the run, not of the part: if a
// part begins at 12.5 s, second 12 has one entry under each of the two parts.
Digests::Streams& Digests::SecondOf(size_t part, int64_t ns) { return seconds_[{part, ns / Second}]; }

void Digests::AddDacByte(int64_t ns, uint8_t byte) {
  size_t part = PartAt(ns);
  for (Fnv1a64* h : {&parts_[part].Whole.Dac, &SecondOf(part, ns).Dac}) {
    h->Add(&byte, 1);
    ++h->Count;
  }
}

void Digests::AddLineSample(int64_t ns, int16_t sample) {
  // Low byte first on any host: -2 (FFFEh) is hashed as FEh, FFh.
  const uint8_t bytes[2] = {static_cast<uint8_t>(sample & 0xFF), static_cast<uint8_t>((sample >> 8) & 0xFF)};
  size_t part = PartAt(ns);
  for (Fnv1a64* h : {&parts_[part].Whole.Line, &SecondOf(part, ns).Line}) {
    h->Add(bytes, 2);
    ++h->Count;
  }
}

void Digests::Settle(int64_t until_ns) {
  if (parts_.empty()) parts_.push_back(Part{"report", 0, {}});
  for (Pending& p : pending_) {
    const size_t n = p.IsLine ? p.Samples.size() : p.Bytes.size();
    for (; p.Done < n; ++p.Done) {
      int64_t ns;
      if (p.IsLine) {
        const uint64_t index = p.FirstSample + p.Done;
        // Whole seconds and the remainder are scaled apart so that the product stays small on long
        // runs. Sample 66150 at 44100 Hz: 1 s plus 22050 / 44100 s is 1,500,000,000 ns.
        ns = static_cast<int64_t>(index / p.RateHz * uint64_t{Second} + index % p.RateHz * uint64_t{Second} / p.RateHz);
      } else {
        // With a rate of 0 all bytes of the run count as played at its start.
        ns = p.StartNs + (p.RateHz ? static_cast<int64_t>(p.Done * uint64_t{Second} / p.RateHz) : 0);
      }
      // Sound exactly at until_ns waits, as a part beginning at that moment owns it. Times rise
      // within a run, so the rest of this one waits too, but other runs may overlap it and are
      // still looked at.
      if (ns >= until_ns) break;
      if (p.IsLine) AddLineSample(ns, p.Samples[p.Done]);
      else AddDacByte(ns, p.Bytes[p.Done]);
    }
  }
  // Only the front is removed. A finished run behind an unfinished one stays, with nothing left to
  // give, until its turn comes.
  while (!pending_.empty() && pending_.front().Done == (pending_.front().IsLine ? pending_.front().Samples.size()
                                                                                : pending_.front().Bytes.size()))
    pending_.pop_front();
}

void Digests::FramePresented(int64_t now_ns, const pc::VideoState& vga) {
  frames_.Add(static_cast<uint64_t>(now_ns));
  frames_.Add(vga.Graphics, FrameBytes);
  ++frames_.Count;
  // Names the part first, so that parts_.back() below is the one this frame belongs to.
  Moment(now_ns);
  // Hashed once on its own; the part and the second then take in this 8-byte value instead of
  // reading all the pixels again.
  Fnv1a64 frame;
  frame.Add(static_cast<uint64_t>(now_ns));
  frame.Add(vga.Graphics, FrameBytes);
  for (Fnv1a64* h : {&parts_.back().Whole.Frames, &SecondOf(parts_.size() - 1, now_ns).Frames}) {
    h->Add(frame.Value);
    ++h->Count;
  }
}

void Digests::Retrace(uint64_t index, int64_t now_ns, const pc::VideoState& vga) {
  palettes_.Add(index);
  palettes_.Add(vga.Dac, PaletteBytes);
  ++palettes_.Count;
  Moment(now_ns);
  Fnv1a64 palette;
  palette.Add(index);
  palette.Add(vga.Dac, PaletteBytes);
  for (Fnv1a64* h : {&parts_.back().Whole.Palettes, &SecondOf(parts_.size() - 1, now_ns).Palettes}) {
    h->Add(palette.Value);
    ++h->Count;
  }
}

void Digests::DacBytes(int64_t start_ns, uint32_t rate_hz, const uint8_t* bytes, uint32_t count) {
  // audio_ takes the bytes alone, while dac_ also takes start, rate and length. The same bytes
  // played later change only the second, as does cutting them into different runs.
  audio_.Add(bytes, count);
  audio_.Count += count;
  dac_.Add(static_cast<uint64_t>(start_ns));
  dac_.Add(rate_hz);
  dac_.Add(count);
  dac_.Add(bytes, count);
  dac_.Count += count;
  Pending p;
  p.StartNs = start_ns;
  p.RateHz = rate_hz;
  // Kept as a copy, because the bytes may be settled long after this call.
  p.Bytes.assign(bytes, bytes + count);
  pending_.push_back(std::move(p));
  // Sound delivered late, for a time already passed by a frame or retrace, gets its part now.
  Settle(settled_ns_);
}

void Digests::LineOut(uint64_t first, uint32_t rate_hz, const float* samples, uint32_t count) {
  Pending p;
  p.IsLine = true;
  p.RateHz = rate_hz;
  p.FirstSample = first;
  p.Samples.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    p.Samples[i] = LineSample16(samples[i]);
    const uint8_t bytes[2] = {static_cast<uint8_t>(p.Samples[i] & 0xFF),
                              static_cast<uint8_t>((p.Samples[i] >> 8) & 0xFF)};
    line_.Add(bytes, 2);
  }
  line_.Count += count;
  // Without a rate the samples have no time, and Settle would divide by zero. They count in the
  // whole-run hash only.
  if (rate_hz == 0) return;
  pending_.push_back(std::move(p));
  Settle(settled_ns_);
}

namespace {

void StreamsColumns(std::string& out, const char* frames, const char* palettes, const char* dac, const char* line,
                    const Fnv1a64* const (&h)[4]) {
  const char* names[4] = {frames, palettes, dac, line};
  char column[64];
  for (int i = 0; i < 4; ++i) {
    std::snprintf(column, sizeof column, " %s %" PRIu64 " %016" PRIx64, names[i], h[i]->Count, h[i]->Value);
    out += column;
  }
  out += "\n";
}

}  // namespace

std::string Digests::Text(const RunFacts& run) const {
  // Works on a copy, so the text can be asked for in mid-run without giving waiting sound to a
  // part too early.
  Digests settled = *this;
  settled.Settle(INT64_MAX);
  std::string s = "# mode13 " + DescribeRun(run) + "\n";
  s += "# stream count fnv1a64 (frames: time in ns and 64,000 pixels each; palettes: retrace index\n"
       "# and 768 DAC bytes each; audio: every byte the card's DAC played)\n";
  Line(s, "frames", frames_);
  Line(s, "palettes", palettes_);
  Line(s, "audio", audio_);
  s += "# dac: each run of DAC bytes, its start in ns, rate in Hz, length and bytes; line: the line\n"
       "# output as 16-bit samples\n";
  Line(s, "dac", dac_);
  Line(s, "line", line_);
  s += "# part NAME START-S, then each second of it (at NAME SECOND): frames and palettes (the hash\n"
       "# of each), DAC bytes and line samples\n";
  for (const Part& p : settled.parts_) {
    s += "part " + p.Name + " " + Seconds(p.StartNs);
    const Fnv1a64* const h[4] = {&p.Whole.Frames, &p.Whole.Palettes, &p.Whole.Dac, &p.Whole.Line};
    StreamsColumns(s, "frames", "palettes", "dac", "line", h);
  }
  // The map's order gives part, then second. A second in which nothing happened has no entry and
  // so no line.
  for (const auto& [key, streams] : settled.seconds_) {
    s += "at " + settled.parts_[key.first].Name + " " + std::to_string(key.second);
    const Fnv1a64* const h[4] = {&streams.Frames, &streams.Palettes, &streams.Dac, &streams.Line};
    StreamsColumns(s, "frames", "palettes", "dac", "line", h);
  }
  return s;
}

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    // A final newline ends the last line and does not add an empty one.
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// The lines of `text` that start with `kind` (the word), in order.
std::vector<std::vector<std::string>> LinesOf(const std::vector<std::string>& lines, const std::string& kind) {
  std::vector<std::vector<std::string>> out;
  for (const std::string& line : lines) {
    std::vector<std::string> words = Words(line);
    // The whole first word must match, so the "#" comment lines are never picked up.
    if (!words.empty() && words[0] == kind) out.push_back(std::move(words));
  }
  return out;
}

// The streams of a part or second line whose columns differ ("frames, dac").
std::string DifferingStreams(const std::vector<std::string>& a, const std::vector<std::string>& b, size_t from) {
  std::string out;
  // Columns come in threes from `from`: name, count, hash. In a part line the first three words
  // are the kind, name and start, so frames sit at 3 to 5 and palettes at 6 to 8. A triple that
  // only one side has counts as different.
  for (size_t i = from; i + 2 < std::max(a.size(), b.size()); i += 3) {
    bool same = i + 2 < a.size() && i + 2 < b.size() && a[i + 1] == b[i + 1] && a[i + 2] == b[i + 2];
    if (!same) out += (out.empty() ? "" : ", ") + (i < a.size() ? a[i] : b[i]);
  }
  return out;
}

// The first of the `kind` lines (their second and third words name them) that differs.
std::string FirstDifferent(const std::vector<std::string>& expected, const std::vector<std::string>& actual,
                           const std::string& kind, const char* what) {
  std::vector<std::vector<std::string>> e = LinesOf(expected, kind), a = LinesOf(actual, kind);
  // Lines are paired by position, not by name. If second 12 is absent and 13 stands in its place,
  // the result says that 12 "is" 13 now.
  for (size_t i = 0; i < std::max(e.size(), a.size()); ++i) {
    if (i >= e.size()) return std::string("an extra ") + what + " " + a[i][1] + " " + a[i][2];
    if (i >= a.size()) return std::string("no ") + what + " " + e[i][1] + " " + e[i][2];
    if (e[i] == a[i]) continue;
    if (e[i].size() < 3 || a[i].size() < 3 || e[i][1] != a[i][1] || e[i][2] != a[i][2])
      return std::string(what) + " " + e[i][1] + " " + (e[i].size() > 2 ? e[i][2] : "") + " is " + a[i][1] + " " +
             (a[i].size() > 2 ? a[i][2] : "") + " now";
    return std::string(what) + " " + e[i][1] + " " + e[i][2] + ": " + DifferingStreams(e[i], a[i], 3);
  }
  return "";
}

}  // namespace

std::string FirstDifference(const std::string& expected, const std::string& actual) {
  if (expected == actual) return "";
  const std::vector<std::string> e = Lines(expected), a = Lines(actual);
  std::string out;
  if (e.empty() || a.empty() || e[0] != a[0]) out += "the run is another: " + (a.empty() ? "" : a[0]) + "\n";
  std::string whole;
  for (const char* stream : {"frames", "palettes", "audio", "dac", "line"}) {
    std::vector<std::vector<std::string>> x = LinesOf(e, stream), y = LinesOf(a, stream);
    if (x != y) whole += (whole.empty() ? "" : ", ") + std::string(stream);
  }
  if (!whole.empty()) out += "whole run: " + whole + " differ\n";
  std::string part = FirstDifferent(e, a, "part", "part");
  if (!part.empty()) out += "first part that differs: " + part + " (part, start in s: streams)\n";
  std::string second = FirstDifferent(e, a, "at", "at");
  if (!second.empty()) out += "first second that differs: " + second + " (part, second: streams)\n";
  // The texts are unequal, yet the first line, the streams, the parts and the seconds all agree.
  if (out.empty()) out = "the comment lines differ\n";
  return out;
}

}  // namespace digest
