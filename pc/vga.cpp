// SPDX-License-Identifier: MIT
#include "pc/vga.h"

#include <algorithm>
#include <cstring>

#include "pc/address_space.h"
#include "pc/machine.h"
#include "pc/ports.h"
#include "pc/wide.h"

namespace pc::vga {

namespace {

struct Registers {
  uint8_t Dac[256 * 3] = {};
  uint8_t WriteIndex = 0;
  uint8_t WriteComponent = 0;
  uint8_t WriteLatch[3] = {};
  uint8_t ReadIndex = 0;
  uint8_t ReadComponent = 0;
  bool Reading = false;
  uint64_t Retraces = 0;
  uint8_t PolledBits = 0xFF;  // of input status 1, see SetPolledStatusBits
  VideoState View;
};
Registers g;

// Dots to nanoseconds at 25.175 MHz: 1e9 / 25,175,000 = 40,000 / 1,007 exactly.
int64_t DotsToNs(uint64_t dots) {
  Uint128 scaled = static_cast<Uint128>(dots) * 40'000u;
  return static_cast<int64_t>((scaled + 1'006) / 1'007);
}
uint64_t NsToDots(int64_t ns) {
  // floor(ns x 1007 / 40000) without a 128-bit division: split ns at multiples of 40,000.
  uint64_t n = static_cast<uint64_t>(ns);
  return (n / 40'000u) * 1'007u + ((n % 40'000u) * 1'007u) / 40'000u;
}

// Where in the frame a dot falls: its line and its dot in the line.
struct BeamPosition {
  uint64_t FrameStartDots;
  uint32_t Line;
  uint32_t Dot;
};
BeamPosition Beam(int64_t ns) {
  uint64_t dots = NsToDots(ns);
  uint64_t in_frame = dots % DotsPerFrame;
  return {dots - in_frame, static_cast<uint32_t>(in_frame / DotsPerLine),
          static_cast<uint32_t>(in_frame % DotsPerLine)};
}

uint8_t Status(int64_t ns) {
  BeamPosition b = Beam(ns);
  uint8_t status = 0;
  if (b.Line >= RetraceStartLine && b.Line < RetraceStartLine + RetraceLines) status |= StatusRetrace;
  if (b.Line >= DisplayedLines || b.Dot >= DisplayedDots) status |= StatusDisplayDisabled;
  return status;
}

// The virtual time at which the retrace bit next changes.
int64_t RetraceBitStableUntil(const BeamPosition& b) {
  uint64_t next;
  if (b.Line < RetraceStartLine) next = b.FrameStartDots + uint64_t{RetraceStartLine} * DotsPerLine;
  else if (b.Line < RetraceStartLine + RetraceLines)
    next = b.FrameStartDots + uint64_t{RetraceStartLine + RetraceLines} * DotsPerLine;
  else next = b.FrameStartDots + DotsPerFrame + uint64_t{RetraceStartLine} * DotsPerLine;
  return DotsToNs(next);
}

// The virtual time at which input status 1 next changes in a bit the program's poll tests: the
// next edge of the display-enable bit (the end of a line's display or of its blanking) or of
// the retrace bit; of the retrace bit alone while the poll tests only that one and no trace
// shows the values read.
int64_t StatusStableUntil(uint16_t port) {
  if (port != InputStatusPort) return -1;
  BeamPosition b = Beam(NowNs());
  if (g.PolledBits == StatusRetrace && Config().Trace == nullptr) return RetraceBitStableUntil(b);
  uint64_t line_start = b.FrameStartDots + uint64_t{b.Line} * DotsPerLine;
  uint64_t next;
  if (b.Line < DisplayedLines) next = b.Dot < DisplayedDots ? line_start + DisplayedDots : line_start + DotsPerLine;
  else if (b.Line < RetraceStartLine) next = b.FrameStartDots + uint64_t{RetraceStartLine} * DotsPerLine;
  else if (b.Line < RetraceStartLine + RetraceLines)
    next = b.FrameStartDots + uint64_t{RetraceStartLine + RetraceLines} * DotsPerLine;
  else next = b.FrameStartDots + DotsPerFrame;  // line 0 of the next frame: display again
  return DotsToNs(next);
}

void OnRetrace(int64_t due_ns);

void ScheduleRetrace() { Schedule(EventSource::Vga, RetraceStartNs(g.Retraces), OnRetrace); }

void OnRetrace(int64_t due_ns) {
  uint64_t index = g.Retraces++;
  if (VideoSink* sink = Config().Video) sink->Retrace(index, due_ns, g.View);
  ScheduleRetrace();
}

// The default palette of the 256-colour mode: 16 CGA colours, 16 greys, nine blocks of 24
// hues (three intensities x three saturations), then 8 black entries.
void LoadDefaultPalette() {
  static const uint8_t cga[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
                                     {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                     {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  static const uint8_t greys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
  // Ramp values lo..hi for each block: five steps from the block's low to its high level.
  static const uint8_t ramps[9][5] = {{0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
                                      {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
                                      {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
  // The hue circle blue, magenta, red, yellow, green, cyan in 24 steps, as ramp indices.
  static const uint8_t circle[24][3] = {{0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3},
                                        {4, 0, 2}, {4, 0, 1}, {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0},
                                        {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0}, {0, 4, 0}, {0, 4, 1},
                                        {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};
  uint8_t* p = g.Dac;
  for (const auto& c : cga) p = std::copy(c, c + 3, p);
  for (uint8_t v : greys) p = std::fill_n(p, 3, v);
  for (const auto& ramp : ramps)
    for (const auto& step : circle)
      for (uint8_t component : step) *p++ = ramp[component];
  std::fill(p, g.Dac + sizeof g.Dac, 0);
}

// The text mode's 64-colour palette (2 bits per primary); the attribute controller maps the
// 16 text colours onto entries 0-5, 14h, 7 and 38h-3Fh.
void LoadTextPalette() {
  for (int i = 0; i < 64; ++i) {
    g.Dac[i * 3 + 0] = static_cast<uint8_t>(((i & 4) ? 42 : 0) + ((i & 32) ? 21 : 0));
    g.Dac[i * 3 + 1] = static_cast<uint8_t>(((i & 2) ? 42 : 0) + ((i & 16) ? 21 : 0));
    g.Dac[i * 3 + 2] = static_cast<uint8_t>(((i & 1) ? 42 : 0) + ((i & 8) ? 21 : 0));
  }
}

uint8_t ReadPort(uint16_t port) {
  switch (port) {
    case DacReadIndexPort: return g.Reading ? 3 : 0;
    case DacWriteIndexPort: return g.WriteIndex;
    case DacDataPort: {
      uint8_t v = g.Dac[g.ReadIndex * 3 + g.ReadComponent];
      if (++g.ReadComponent == 3) {
        g.ReadComponent = 0;
        ++g.ReadIndex;
      }
      return v;
    }
    case InputStatusPort: return Status(NowNs());
    default: return 0xFF;
  }
}

void WritePort(uint16_t port, uint8_t value) {
  switch (port) {
    case DacReadIndexPort:
      g.ReadIndex = value;
      g.ReadComponent = 0;
      g.Reading = true;
      break;
    case DacWriteIndexPort:
      g.WriteIndex = value;
      g.WriteComponent = 0;
      g.Reading = false;
      break;
    case DacDataPort:
      g.WriteLatch[g.WriteComponent] = value & 0x3F;  // the DAC keeps six bits
      if (++g.WriteComponent == 3) {
        std::memcpy(&g.Dac[g.WriteIndex * 3], g.WriteLatch, 3);
        g.WriteComponent = 0;
        ++g.WriteIndex;
      }
      break;
    default: break;
  }
}

}  // namespace

void Boot() {
  g = Registers{};
  g.View.Graphics = Memory() + uint32_t{VideoSegment} * 16u;
  g.View.Text = Memory() + uint32_t{TextSegment} * 16u;
  g.View.Dac = g.Dac;
  ClaimPorts(DacReadIndexPort, DacDataPort, ReadPort, WritePort);
  ClaimPorts(InputStatusPort, InputStatusPort, ReadPort, WritePort, StatusStableUntil);
  SetMode(0x03, false);
  ScheduleRetrace();
}

void SetMode(uint8_t mode, bool keep_memory) {
  g.View.Mode = mode;
  if (mode == 0x13) {
    if (!keep_memory) std::memset(Memory() + uint32_t{VideoSegment} * 16u, 0, 0x10000);
    LoadDefaultPalette();
  } else {
    uint8_t* text = Memory() + uint32_t{TextSegment} * 16u;
    if (!keep_memory)
      for (int i = 0; i < 80 * 25; ++i) {
        text[i * 2] = ' ';
        text[i * 2 + 1] = 0x07;
      }
    LoadTextPalette();
  }
  if (VideoSink* sink = Config().Video) sink->ModeSet(mode);
}

void SetPolledStatusBits(uint8_t bits) { g.PolledBits = bits; }

const VideoState& State() { return g.View; }
uint64_t RetraceCount() { return g.Retraces; }

int64_t RetraceStartNs(uint64_t index) {
  return DotsToNs(index * DotsPerFrame + uint64_t{RetraceStartLine} * DotsPerLine);
}

void VideoMemoryWritten() {
  if (g.View.Mode != 0x13) return;
  if (VideoSink* sink = Config().Video) sink->FramePresented(NowNs(), g.View);
}

}  // namespace pc::vga
