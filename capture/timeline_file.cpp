// SPDX-License-Identifier: MIT
#include "capture/timeline_file.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "frontend/timeline_filter.h"
#include "pc/machine.h"

namespace host {

namespace {

using pc::TimelineLane;

// The tracks every run may have, in the order a viewer lists them; the interrupt lines' come
// after them ("IRQ n" as 10 + n), any other after those.
struct KnownTrack {
  const char* Name;
  int Id;
};
// The id is also the track's sort index in the viewer. None is 0, which TrackOf uses for "not
// found".
constexpr KnownTrack KnownTracks[] = {{"scenes", 1}, {"screen", 2}, {"frames", 3}, {"retrace", 4},
                                      {"rows", 5},   {"DMA", 6},    {"DSP", 7}};

// Microseconds with three decimals (the machine's times are never negative).
void AppendTime(std::string& out, int64_t ns) {
  // 1234567 ns becomes "1234.567" and 5 ns "0.005". Written digit by digit from integers, so no
  // nanosecond is lost to rounding.
  char text[32];
  char* end = std::to_chars(text, text + sizeof text, ns / 1000).ptr;
  const auto fraction = static_cast<int>(ns % 1000);
  *end++ = '.';
  *end++ = static_cast<char>('0' + fraction / 100);
  *end++ = static_cast<char>('0' + fraction / 10 % 10);
  *end++ = static_cast<char>('0' + fraction % 10);
  out.append(text, end);
}

void AppendString(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  out += '"';
}

void AppendArgs(std::string& out, std::span<const pc::TimelineArg> args) {
  out += ",\"args\":{";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ',';
    AppendString(out, args[i].Key);
    out += ':';
    // An argument with empty text is written as its number, unquoted.
    if (!args[i].Text.empty()) AppendString(out, args[i].Text);
    else out += std::to_string(args[i].Number);
  }
  out += '}';
}

}  // namespace

bool TimelineFile::Open(const std::string& path, unsigned lane_mask, std::string& error) {
  if (!file_.Open(path, error)) return false;
  // A zero mask becomes all ones here, so Wants has one test for both cases. Until Open has run
  // the mask is 0 and no lane is wanted.
  mask_ = lane_mask ? lane_mask : ~0u;
  Put("[");
  line_.clear();
  line_ +=
      "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":1,\"tid\":0,\"args\":{\"name\":\"mode13: the simulated PC\"}}";
  // The one record without a leading comma. Those after it begin with ",\n", so this has to be
  // written before any event.
  Put(line_);
  first_ = false;
  return true;
}

void TimelineFile::Put(std::string_view text) { file_.Write(text.data(), text.size()); }

// Finds a track, or on its first use gives it an id and writes its name and place. That writes
// through line_, so a caller must have its track before it starts composing a record there.
// References into the map stay valid as more tracks are added.
TimelineFile::Track& TimelineFile::TrackOf(TimelineLane, std::string_view name) {
  auto found = tracks_.find(name);
  if (found != tracks_.end()) return found->second;
  int id = 0;
  for (const KnownTrack& known : KnownTracks)
    if (name == known.Name) id = known.Id;
  unsigned irq = 0;
  // "IRQ 5" gets id 15. The limit of 16 keeps these ids within 10 to 25, clear of the known tracks
  // below and the others, which count up from 100.
  if (!id && name.rfind("IRQ ", 0) == 0 && std::sscanf(std::string(name).c_str(), "IRQ %u", &irq) == 1 && irq < 16)
    id = 10 + static_cast<int>(irq);
  if (!id) id = next_other_id_++;
  Track& track = tracks_[std::string(name)];
  track.Id = id;
  // The track's name and place, for the viewer.
  line_ = ",\n{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":" + std::to_string(id) + ",\"args\":{\"name\":";
  AppendString(line_, name);
  line_ += "}},\n{\"name\":\"thread_sort_index\",\"ph\":\"M\",\"pid\":1,\"tid\":" + std::to_string(id) +
           ",\"args\":{\"sort_index\":" + std::to_string(id) + "}}";
  Put(line_);
  return track;
}

// Builds one record in line_, whose storage is reused from event to event. An 'E' record has no
// name or category: the viewer matches it to the latest open 'B' of the same tid, so the order of
// writing matters.
void TimelineFile::Event(char phase, TimelineLane lane, const Track& track, int64_t ns, std::string_view name,
                         std::span<const pc::TimelineArg> args) {
  line_ = ",\n{";
  if (phase != 'E') {
    line_ += "\"name\":";
    AppendString(line_, name);
    line_ += ",\"cat\":\"";
    line_ += TimelineLaneName(lane);
    line_ += "\",";
  }
  line_ += "\"ph\":\"";
  line_ += phase;
  line_ += "\",\"ts\":";
  AppendTime(line_, ns);
  line_ += ",\"pid\":1,\"tid\":" + std::to_string(track.Id);
  // Scope "t" draws the instant on its own track rather than across the whole process.
  if (phase == 'i') line_ += ",\"s\":\"t\"";
  if (!args.empty()) AppendArgs(line_, args);
  line_ += '}';
  Put(line_);
}

void TimelineFile::Begin(TimelineLane lane, std::string_view track, int64_t ns, std::string_view name,
                         std::span<const pc::TimelineArg> args) {
  Track& t = TrackOf(lane, track);
  Event('B', lane, t, ns, name, args);
  ++t.Open;
}

void TimelineFile::End(TimelineLane lane, std::string_view track, int64_t ns) {
  Track& t = TrackOf(lane, track);
  // An end without a begin is dropped, so the file holds no 'E' that lacks its 'B'.
  if (t.Open == 0) return;
  Event('E', lane, t, ns, {}, {});
  --t.Open;
}

void TimelineFile::Next(TimelineLane lane, std::string_view track, int64_t ns, std::string_view name,
                        std::span<const pc::TimelineArg> args) {
  Track& t = TrackOf(lane, track);
  // Closes all the open spans, nested ones too, at the moment the new one begins. After two Begins
  // this writes two 'E' records, then the 'B', and one span is left open.
  for (; t.Open > 0; --t.Open) Event('E', lane, t, ns, {}, {});
  Event('B', lane, t, ns, name, args);
  t.Open = 1;
}

void TimelineFile::Instant(TimelineLane lane, std::string_view track, int64_t ns, std::string_view name,
                           std::span<const pc::TimelineArg> args) {
  Event('i', lane, TrackOf(lane, track), ns, name, args);
}

void TimelineFile::ModeSet(uint8_t mode) {
  if (!Wants(TimelineLane::Video)) return;
  const pc::TimelineArg args[] = {{"mode", mode}};
  // ModeSet is given no time, so the machine's clock is asked.
  Next(TimelineLane::Video, "screen", pc::NowNs(),
       mode == 0x13   ? "graphics 320 x 200 (mode 13h)"
       : mode == 0x03 ? "text 80 x 25 (mode 03h)"
                      : "other mode",
       args);
}

void TimelineFile::Retrace(uint64_t index, int64_t now_ns, const pc::VideoState&) {
  if (!Wants(TimelineLane::Video)) return;
  const pc::TimelineArg args[] = {{"index", static_cast<int64_t>(index)}};
  Instant(TimelineLane::Video, "retrace", now_ns, "retrace", args);
}

void TimelineFile::FramePresented(int64_t now_ns, const pc::VideoState&) {
  if (!Wants(TimelineLane::Video)) return;
  const pc::TimelineArg args[] = {{"frame", static_cast<int64_t>(frames_)}};
  char name[32];
  // The argument above has read frames_ before this increments it, so the name and the "frame"
  // field agree. Frames are counted from 0.
  int n = std::snprintf(name, sizeof name, "frame %" PRIu64, frames_++);
  Next(TimelineLane::Video, "frames", now_ns, std::string_view(name, static_cast<size_t>(n)), args);
}

void TimelineFile::FlushDacWindow() {
  // Nothing is gathered while the window is -1. A window with the same range as the last one
  // written is left out, since a counter holds its value until the next record. The shown values
  // start at -1, which no byte equals, so the first window is written.
  if (dac_window_ < 0 || (dac_min_ == dac_shown_min_ && dac_max_ == dac_shown_max_)) return;
  dac_shown_min_ = dac_min_;
  dac_shown_max_ = dac_max_;
  line_ = ",\n{\"name\":\"DAC level\",\"cat\":\"dac\",\"ph\":\"C\",\"ts\":";
  // The record is stamped with the start of its window, although it is written once the window is
  // over.
  AppendTime(line_, dac_window_ * DacWindowNs);
  line_ += ",\"pid\":1,\"args\":{\"min\":" + std::to_string(dac_min_) + ",\"max\":" + std::to_string(dac_max_) + "}}";
  Put(line_);
}

void TimelineFile::DacBytes(int64_t start_ns, uint32_t rate_hz, const uint8_t* bytes, uint32_t count) {
  if (!Wants(TimelineLane::Dac) || rate_hz == 0) return;
  // Byte i plays at start_ns + floor(i x 10^9 / rate_hz): the bytes of one window are a run,
  // which ends before the first byte at or after the next window's start.
  for (uint32_t i = 0; i < count;) {
    const int64_t at = start_ns + static_cast<int64_t>(uint64_t{i} * 1'000'000'000 / rate_hz);
    const int64_t window = at / DacWindowNs;
    const auto to_next = static_cast<uint64_t>((window + 1) * DacWindowNs - start_ns);
    // Rounded up, to the first byte not before the next window. At 11111 Hz from 0.5 s, 5555.5
    // becomes 5556: byte 5555 still plays before 1 s and byte 5556 after it. As byte i lies inside
    // the window, `next` is above i, so the run is never empty and the loop advances.
    const uint64_t next = (to_next * rate_hz + 999'999'999) / 1'000'000'000;
    const uint32_t end = next < count ? static_cast<uint32_t>(next) : count;
    const auto [low, high] = std::minmax_element(bytes + i, bytes + end);
    // A window can span several calls; its range is widened until a byte of another window
    // arrives, and only then is it written.
    if (window != dac_window_) {
      FlushDacWindow();
      dac_window_ = window;
      dac_min_ = *low;
      dac_max_ = *high;
    } else {
      dac_min_ = std::min<int>(dac_min_, *low);
      dac_max_ = std::max<int>(dac_max_, *high);
    }
    i = end;
  }
}

bool TimelineFile::Finish(int64_t end_ns, std::string& error) {
  // The last window has no later byte to push it out, so it is written here, before the array is
  // closed.
  FlushDacWindow();
  for (auto& [name, track] : tracks_)
    for (; track.Open > 0; --track.Open) Event('E', TimelineLane::Count, track, end_ns, {}, {});
  Put("\n]\n");
  return file_.Commit(error);
}

}  // namespace host
