// SPDX-License-Identifier: MIT
#include "gfx/vga_services.h"

#include <cstring>

#include "pc/address_space.h"
#include "pc/bios.h"
#include "pc/ports.h"
#include "pc/vga.h"

namespace gfx {

namespace {
constexpr uint16_t DacReadIndex = 0x3C7;
constexpr uint16_t DacWriteIndex = 0x3C8;
constexpr uint16_t DacData = 0x3C9;
constexpr uint16_t InputStatus1 = 0x3DA;
constexpr uint8_t VerticalRetrace = 0x08;

bool InRetrace() { return pc::In8(InputStatus1) & VerticalRetrace; }

// The retrace waits test the retrace bit alone, and say so to the simulated VGA for as long as
// they poll.
class PollingRetraceBit {
 public:
  PollingRetraceBit() { pc::vga::SetPolledStatusBits(VerticalRetrace); }
  ~PollingRetraceBit() { pc::vga::SetPolledStatusBits(0xFF); }
  PollingRetraceBit(const PollingRetraceBit&) = delete;
  PollingRetraceBit& operator=(const PollingRetraceBit&) = delete;
};
}  // namespace

void SetVideoMode(uint8_t mode) { pc::bios::SetVideoMode(mode); }

void SetPaletteEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
  pc::Out8(DacWriteIndex, index);
  pc::Out8(DacData, red);
  pc::Out8(DacData, green);
  pc::Out8(DacData, blue);
}

void GetPaletteEntry(uint8_t index, uint8_t& red, uint8_t& green, uint8_t& blue) {
  pc::Out8(DacReadIndex, index);
  red = pc::In8(DacData);
  green = pc::In8(DacData);
  blue = pc::In8(DacData);
}

void SetPalette(const uint8_t* palette) {
  // One index write is enough, since the DAC moves to the next entry after every third data byte:
  // bytes 3, 4 and 5 land in entry 1.
  pc::Out8(DacWriteIndex, 0);
  for (int i = 0; i < PaletteBytes; ++i) pc::Out8(DacData, palette[i]);
}

void WaitRetraceEnd() {
  PollingRetraceBit polling;
  while (InRetrace()) {
  }
}

void WaitRetraceStart() {
  PollingRetraceBit polling;
  while (InRetrace()) {
  }
  while (!InRetrace()) {
  }
}

void CopyFrame(const uint8_t* source, uint8_t* destination) {
  // One block move of 16,000 four-byte units, ascending (the compiler's memcpy does exactly
  // that, wider).
  std::memcpy(destination, source, FrameBytes);
}

void PresentFrame(const uint8_t* frame, uint8_t wait) {
  if (wait == PresentWaitRetraceEnd) WaitRetraceEnd();
  else if (wait == PresentWaitRetraceStart) WaitRetraceStart();
  const pc::FarPtr video{pc::VideoSegment, 0};
  CopyFrame(frame, pc::Ptr(video));
  pc::MemoryWritten(video, FrameBytes);
}

}  // namespace gfx
