// SPDX-License-Identifier: MIT
#pragma once
// The narrow interfaces through which the host watches and feeds the simulated PC. The
// machine calls them on the program's thread at its interrupt points; none of them may call
// back into the program.

#include <cstdint>

namespace pc {

struct VideoState;  // pc/vga.h

struct VideoSink {
  virtual ~VideoSink() = default;
  // A BIOS mode set (13h graphics, 03h text).
  virtual void ModeSet(uint8_t mode) = 0;
  // The start of a vertical retrace: frame `index` has just been scanned out.
  virtual void Retrace(uint64_t index, int64_t now_ns, const VideoState& vga) = 0;
  // The program moved a block into the visible frame (a presented frame).
  virtual void FramePresented(int64_t now_ns, const VideoState& vga) = 0;
};

struct TextSink {
  virtual ~TextSink() = default;
  virtual void ModeSet(uint8_t mode) = 0;
  virtual void CellWritten(uint8_t column, uint8_t row, uint8_t ch, uint8_t attribute) = 0;
  virtual void CursorMoved(uint8_t column, uint8_t row) = 0;
  virtual void CursorShape(uint8_t start_line, uint8_t end_line) = 0;
  virtual void ScrolledUp(uint8_t lines) = 0;
};

struct AudioSink {
  virtual ~AudioSink() = default;
  // The card's line output, the signal that leaves the card toward the speakers: the DAC's level
  // through the card's analog stage (its filters, the mixer's volumes and tone, the AC coupling),
  // at full resolution, mono. One continuous stream at `rate_hz` from virtual time 0: `count`
  // samples, the first being sample number `first` (at first / rate_hz s). 1.0 is a full-scale
  // DAC step at unity gain; the 16's tone and output gain can take it beyond.
  virtual void LineOut(uint64_t first, uint32_t rate_hz, const float* samples, uint32_t count) = 0;
  // The bytes the DAC took, as the card played them: `count` unsigned 8-bit samples on the
  // card's clock at `rate_hz` (rounded to whole Hz), the first at `start_ns`; while nothing
  // plays, the held byte is repeated on the same clock. For checks of what the program sent;
  // a sink that only listens ignores them.
  virtual void DacBytes(int64_t /*start_ns*/, uint32_t /*rate_hz*/, const uint8_t* /*bytes*/, uint32_t /*count*/) {}
  // Whether the sink takes the line output at all (asked once, at boot): a machine whose sink
  // takes none renders none.
  virtual bool WantsLineOut() const { return true; }
};

// The devices of the machine's trace (pc/trace.h).
enum class TraceDevice : uint8_t { Pic, Pit, Dma, Dsp, Mixer, Vga, Dac, Bios, Dos, Other, Count };

struct TraceSink {
  virtual ~TraceSink() = default;
  // One finished line of the trace (without its line end) and the device it concerns.
  virtual void Line(TraceDevice device, const char* line) = 0;
  // Whether the sink takes the lines of `device` at all (those it does not are never made).
  virtual bool Wants(TraceDevice) const { return true; }
};

struct KeySource {
  virtual ~KeySource() = default;
  // Keys due by now_ns, as BIOS key words (scan code << 8 | ASCII); false when none.
  virtual bool Next(int64_t now_ns, uint16_t& key) = 0;
  // Virtual time of the next scripted key, or -1 when keys only come from outside.
  virtual int64_t NextDueNs() const = 0;
  // True when no key will ever come again (end of input); a waiting read then gets Enter.
  virtual bool Exhausted() const = 0;
};

struct HostPump {
  virtual ~HostPump() = default;
  // Handles the host's own events (window, signals); called often, at interrupt points, and in
  // real-time mode also when the machine wakes for WakeHostNs().
  virtual void Pump(int64_t now_ns) = 0;
  // Real-time mode: the host clock reading (CLOCK_MONOTONIC, ns) at which the host wants Pump()
  // even while the machine sleeps (the window presents at the display's refresh), or INT64_MAX.
  virtual int64_t WakeHostNs() const { return INT64_MAX; }
  // Real-time mode: the host clock reading up to which virtual time may run ahead of the host
  // clock without the machine sleeping (the window's next present: what the machine makes until
  // then is shown no earlier than its time), or INT64_MIN. The machine may always lead by 1 ms.
  virtual int64_t RunAheadHostNs() const { return INT64_MIN; }
};

}  // namespace pc
