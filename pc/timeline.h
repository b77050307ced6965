// SPDX-License-Identifier: MIT
#pragma once
// The machine's timeline: what happened when, as spans, instants and counter values on named
// lanes, handed to the TimelineSink of the machine's configuration. The devices and the program
// report the moments only they know (an interrupt handler's entry and return, a DSP command, a
// DMA block, a row of the module, a scene); the host adds what its sinks see (retraces, frames,
// mode sets, the DAC's level) and writes them out (capture/timeline_file.h).
//
// Every call below is one test of a pointer while the configuration has no timeline sink, so a
// run without a timeline pays nothing for the hooks.

#include <cstdint>
#include <span>
#include <string_view>

namespace pc {

// The lanes of the timeline, as a filter names them (--timeline-filter).
enum class TimelineLane : uint8_t { Video, Irq, Dma, Dsp, Rows, Scenes, Dac, Count };

// One argument of an event: a number or a short text.
struct TimelineArg {
  std::string_view Key;
  int64_t Number = 0;
  std::string_view Text = {};  // when not empty, the argument is this text
};

struct TimelineSink {
  virtual ~TimelineSink() = default;
  virtual bool Wants(TimelineLane lane) const = 0;
  // A span on `track` (a row of the lane) begins or ends at `ns`; spans on one track nest.
  virtual void Begin(TimelineLane lane, std::string_view track, int64_t ns, std::string_view name,
                     std::span<const TimelineArg> args) = 0;
  virtual void End(TimelineLane lane, std::string_view track, int64_t ns) = 0;
  // The span open on `track` (if any) ends at `ns` and this one begins: one after the other.
  virtual void Next(TimelineLane lane, std::string_view track, int64_t ns, std::string_view name,
                    std::span<const TimelineArg> args) = 0;
  // A moment on `track`.
  virtual void Instant(TimelineLane lane, std::string_view track, int64_t ns, std::string_view name,
                       std::span<const TimelineArg> args) = 0;
};

namespace timeline {

namespace detail {
extern TimelineSink* sink;
}

void Boot(TimelineSink* sink);
inline bool On(TimelineLane lane) { return detail::sink && detail::sink->Wants(lane); }

// Hardware interrupt `irq`'s handler runs from now until HandlerReturned(irq).
void HandlerEntered(uint8_t irq);
void HandlerReturned(uint8_t irq);

// A DSP command with its parameter bytes, when it takes effect.
void DspCommand(uint8_t command, const uint8_t* params, int count);

// The card's DSP starts a block of `bytes` from its DMA channel at `ns`; it ends at `end_ns`.
void BlockStarted(int64_t ns, uint32_t bytes, uint32_t address, bool auto_init);
void BlockEnded(int64_t end_ns);

// A row of the module decoded for the next block: its order position, pattern and row, and
// each channel's effect column as text ("C40", or "..." for none).
void RowDecoded(uint8_t order, uint8_t pattern, uint8_t row, const std::string_view* effects, int channels);

// The program enters one of its scenes (each lasts until the next one begins).
void Scene(std::string_view name);

}  // namespace timeline
}  // namespace pc
