// SPDX-License-Identifier: MIT
#include "sound/blocks.h"

#include <cstring>

#include "console/console.h"
#include "memory/allocation.h"
#include "pc/ports.h"
#include "sound/driver_state.h"
#include "sound/dsp_access.h"

namespace sound {

namespace {

uint8_t Low(uint16_t v) { return static_cast<uint8_t>(v); }
uint8_t High(uint16_t v) { return static_cast<uint8_t>(v >> 8); }

// Compares the 64 KiB pages of the first and last byte, so a block ending right at a boundary
// still fits: 8000 bytes from 1E0C0h end at 1FFFFh, while from 1F000h they end at 20F3Fh and
// cross.
bool CrossesPage(pc::FarPtr block, uint16_t bytes) {
  uint32_t first = block.Linear();
  return (first >> 16) != ((first + bytes - 1) >> 16);
}

}  // namespace

void StartBlock(pc::FarPtr buffer, uint16_t length) {
  SbDriverState& driver = Driver();
  // 1234h:0010h gives 12350h, split into page 1 and offset 2350h for the DMA controller.
  uint32_t physical = uint32_t{buffer.Segment} * 16u + buffer.Offset;
  uint8_t page = static_cast<uint8_t>(physical >> 16);
  uint16_t offset = static_cast<uint16_t>(physical);

  SetTimeConstant(driver.TimeConstant);
  DspSequence dsp;
  uint16_t count = length;
  if (driver.IsSb16) {
    if (driver.Stereo) count = static_cast<uint16_t>(2 * length);
    uint16_t n1 = static_cast<uint16_t>(count - 1);
    // The full command goes out only when the byte count changes; a repeat needs just the one-byte
    // continue. 1000 stereo samples give count 2000, sent as CFh, 07h.
    if (count != driver.LastSb16Length) {
      dsp = {{DspAutoInitFifoOutput, static_cast<uint8_t>(driver.Stereo ? 0x20 : 0x00), Low(n1), High(n1)}, 4};
      driver.LastSb16Length = count;
    } else {
      dsp = {{DspContinueAutoInit}, 1};
    }
  } else if (!driver.Stereo) {
    uint16_t n1 = static_cast<uint16_t>(count - 1);
    dsp = {{DspSingleCycleOutput, Low(n1), High(n1)}, 3};
  } else {
    // Two channels share one byte stream, so the card runs at twice the rate: constant 211 gives
    // 22222, doubled 44444, hence 234. The driver's own constant stays undoubled for the next
    // block.
    uint16_t rate = static_cast<uint16_t>(1000000 / (256 - driver.TimeConstant));
    uint16_t doubled = static_cast<uint16_t>(2 * rate);
    SetTimeConstant(static_cast<uint8_t>(256 - 1000000 / doubled));
    count = static_cast<uint16_t>(2 * length);
    uint16_t n1 = static_cast<uint16_t>(count - 1);
    dsp = {{DspSetBlockSize, Low(n1), High(n1), DspHighSpeedOutput}, 4};
  }
  ProgramDma(page, offset, count, dsp);
}

void ProgramDma(uint8_t page, uint16_t offset, uint16_t count, const DspSequence& dsp) {
  const uint8_t ch = Driver().DmaChannel;
  const uint16_t n1 = static_cast<uint16_t>(count - 1);
  // The channel stays masked until its registers and the DSP are set, so no transfer runs on
  // half-written values.
  pc::Out8(DmaMaskPort, static_cast<uint8_t>(DmaMaskOn + ch));
  // Resets the byte pointer, so that the low-then-high writes below land in the right halves.
  pc::Out8(DmaFlipFlopPort, 0);
  pc::Out8(DmaModePort, static_cast<uint8_t>(DmaSingleReadMode + ch));
  pc::Out8(DmaAddressPort[ch], Low(offset));
  pc::Out8(DmaAddressPort[ch], High(offset));
  pc::Out8(DmaCountPort[ch], Low(n1));
  pc::Out8(DmaCountPort[ch], High(n1));
  pc::Out8(DmaPagePort[ch], page);
  for (uint8_t i = 0; i < dsp.Count; ++i) DspWrite(dsp.Bytes[i]);
  pc::Out8(DmaMaskPort, ch);
}

void PrimeCard() {
  SbDriverState& driver = Driver();
  // Kept quirk: priming block of 7Fh. One below the silent level, and 3000 bytes filled for a
  // 2000-byte block.
  std::memset(pc::Ptr(driver.DmaBufferA), PrimeLevel, PrimeFillBytes);
  driver.BlockLength = PrimeBlockLength;
  driver.PlaybackStopped = true;  // the block's interrupt starts nothing
  driver.TimeConstant = DetectionTimeConstant;
  StartBlock(driver.DmaBufferA, PrimeBlockLength);
  // In mono, 2000 bytes at 22,222 Hz last about 90 ms, so the block ends within the wait.
  console::DelayMs(PrimeWaitMs);
}

void AllocateDmaBuffer(pc::FarPtr& buffer) {
  // Each block that crosses a boundary is kept until a good one is found, so that the next
  // try lands beyond it; conventional memory holds fewer than 16 boundaries.
  pc::FarPtr crossing[16];
  int held = 0;
  memory::Allocate(buffer, DmaBufferBytes);
  // The bound keeps the array within its 16 entries. The block left in buffer is never entered
  // there, so the release loop spares it.
  while (CrossesPage(buffer, DmaBufferBytes) && held < 16) {
    crossing[held++] = buffer;
    memory::Allocate(buffer, DmaBufferBytes);
  }
  while (held > 0) memory::Release(crossing[--held]);
}

}  // namespace sound
