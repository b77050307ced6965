// SPDX-License-Identifier: MIT
#pragma once
// The VGA: the DAC (colour look-up table), input status register 1 with the vertical retrace
// of the 400-line modes, and video memory at A000:0000 (graphics) and B800:0000 (text).
//
// Register map:
//   3C7h write: DAC read index (reads of 3C9h start there);  read: DAC state (3 = reading, 0 = writing)
//   3C8h write: DAC write index;  read: the write index
//   3C9h write: next component (R, G, B) of the write entry; the entry is stored after the
//               third byte and the index moves on. Bits 7-6 are dropped: entries are 6-bit.
//        read:  next component of the read entry; the index moves on after the third byte.
//   3DAh read:  bit 3 vertical retrace, bit 0 display disabled (blanking). Also resets the
//               attribute controller flip-flop (no attribute controller is modelled).
// Timing of mode 13h (and 03h): 25.175 MHz dot clock, 800 dots x 449 lines = 70.086 Hz.
// Lines 0-399 are displayed; the vertical retrace covers lines 412 and 413 (about 63.6 us).

#include <cstdint>

namespace pc {

struct VideoState {
  uint8_t Mode = 0x03;
  const uint8_t* Graphics = nullptr;  // 64,000 bytes at A000:0000, palette indices
  const uint8_t* Text = nullptr;      // 80 x 25 character/attribute pairs at B800:0000
  const uint8_t* Dac = nullptr;       // 256 x (R, G, B), 6-bit each
};

namespace vga {

constexpr uint16_t DacReadIndexPort = 0x3C7;
constexpr uint16_t DacWriteIndexPort = 0x3C8;
constexpr uint16_t DacDataPort = 0x3C9;
constexpr uint16_t InputStatusPort = 0x3DA;
constexpr uint8_t StatusRetrace = 0x08;
constexpr uint8_t StatusDisplayDisabled = 0x01;

// A DAC component's 6-bit level on a display's 8-bit scale: 63 is full scale, 255 (the top two
// bits repeated below, v << 2 | v >> 4).
constexpr uint8_t DacTo8Bit(uint8_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

constexpr uint32_t DotClockHz = 25'175'000;
constexpr uint32_t DotsPerLine = 800;
constexpr uint32_t LinesPerFrame = 449;
constexpr uint32_t DisplayedLines = 400;
constexpr uint32_t DisplayedDots = 640;
constexpr uint32_t RetraceStartLine = 412;
constexpr uint32_t RetraceLines = 2;
constexpr uint32_t DotsPerFrame = DotsPerLine * LinesPerFrame;  // 359,200

void Boot();

// BIOS mode set: 13h clears the graphics memory and loads the default 256-colour palette;
// 03h clears the text screen to 0720h and loads the text palette.
void SetMode(uint8_t mode, bool keep_memory);

const VideoState& State();
// Number of retraces that have begun since boot.
uint64_t RetraceCount();
// Virtual time at which retrace `index` (0-based) begins.
int64_t RetraceStartNs(uint64_t index);

// The bits of input status 1 a busy poll of it tests, until set back to FFh (all of them, as at
// boot). Polling the retrace bit alone (StatusRetrace) lets the bus skip the poll's idle reads
// up to that bit's next change, past the display-enable bit's changes at every line: the loop
// still ends at exactly the read it ends at when every read is made. (Not while a trace shows
// every value read.)
void SetPolledStatusBits(uint8_t bits);

// Called by the address space when a block move touched the graphics memory.
void VideoMemoryWritten();

}  // namespace vga
}  // namespace pc
