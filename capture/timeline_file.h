// SPDX-License-Identifier: MIT
#pragma once
// --timeline FILE: the run on a timeline, as a JSON array of events in the Trace Event Format
// that Perfetto and Chrome's trace viewer open (docs/timeline.md lists the tracks and fields).
// The machine's devices and the program report their moments through pc/timeline.h; this
// file adds what the video and audio sinks see: each retrace, each presented frame, the mode
// sets (the text screens and the graphics), and the DAC's level. Times are the machine's
// virtual time in microseconds, so two runs with the same options and scripted keys give the
// same file byte for byte.

#include <map>
#include <string>
#include <string_view>

#include "capture/output_file.h"
#include "pc/sinks.h"
#include "pc/timeline.h"

namespace host {

class TimelineFile final : public pc::TimelineSink, public pc::VideoSink, public pc::AudioSink {
 public:
  // `lane_mask`: the lanes whose events are written (frontend/timeline_filter.h), 0 for all.
  // Creates the file (through a temporary: capture/output_file.h); false with a message naming it.
  bool Open(const std::string& path, unsigned lane_mask, std::string& error);
  // Closes every span still open at `end_ns`, ends the array and puts the file in place; false
  // with a message naming the file when a write failed.
  bool Finish(int64_t end_ns, std::string& error);

  // pc::TimelineSink
  bool Wants(pc::TimelineLane lane) const override { return mask_ & (1u << static_cast<unsigned>(lane)); }
  void Begin(pc::TimelineLane lane, std::string_view track, int64_t ns, std::string_view name,
             std::span<const pc::TimelineArg> args) override;
  void End(pc::TimelineLane lane, std::string_view track, int64_t ns) override;
  void Next(pc::TimelineLane lane, std::string_view track, int64_t ns, std::string_view name,
            std::span<const pc::TimelineArg> args) override;
  void Instant(pc::TimelineLane lane, std::string_view track, int64_t ns, std::string_view name,
               std::span<const pc::TimelineArg> args) override;

  // pc::VideoSink
  void ModeSet(uint8_t mode) override;
  void Retrace(uint64_t index, int64_t now_ns, const pc::VideoState& vga) override;
  void FramePresented(int64_t now_ns, const pc::VideoState& vga) override;

  // pc::AudioSink: only the DAC's bytes.
  void LineOut(uint64_t, uint32_t, const float*, uint32_t) override {}
  bool WantsLineOut() const override { return false; }
  void DacBytes(int64_t start_ns, uint32_t rate_hz, const uint8_t* bytes, uint32_t count) override;

  // The DAC's level is shown as its lowest and highest byte in each window of this length.
  static constexpr int64_t DacWindowNs = 1'000'000;

 private:
  struct Track {
    int Id = 0;
    int Open = 0;  // spans begun and not yet ended
  };
  Track& TrackOf(pc::TimelineLane lane, std::string_view track);
  void Event(char phase, pc::TimelineLane lane, const Track& track, int64_t ns, std::string_view name,
             std::span<const pc::TimelineArg> args);
  void FlushDacWindow();
  void Put(std::string_view text);

  OutputFile file_;
  unsigned mask_ = 0;
  bool first_ = true;  // no event written yet (no comma before the next)
  std::map<std::string, Track, std::less<>> tracks_;
  int next_other_id_ = 100;
  std::string line_;
  uint64_t frames_ = 0;
  // The DAC's window being gathered.
  int64_t dac_window_ = -1;
  int dac_min_ = 0, dac_max_ = 0;
  int dac_shown_min_ = -1, dac_shown_max_ = -1;
};

}  // namespace host
