// SPDX-License-Identifier: MIT
#pragma once
// DMA block playback: one block of 8-bit samples played by one 8237 transfer and one DSP
// command, in the classic, high-speed or 16-class form; the near-silent priming block; and the
// placement of the playback buffers.

#include <cstdint>

#include "pc/address_space.h"

namespace sound {

// 8237 ports of the channels 0..3 and of the controller.
constexpr uint16_t DmaAddressPort[4] = {0x00, 0x02, 0x04, 0x06};
constexpr uint16_t DmaCountPort[4] = {0x01, 0x03, 0x05, 0x07};
constexpr uint16_t DmaPagePort[4] = {0x87, 0x83, 0x81, 0x82};
constexpr uint16_t DmaMaskPort = 0x0A;
constexpr uint16_t DmaModePort = 0x0B;
constexpr uint16_t DmaFlipFlopPort = 0x0C;
constexpr uint8_t DmaMaskOn = 0x04;          // + channel
constexpr uint8_t DmaSingleReadMode = 0x48;  // + channel: single, increment, memory to device

constexpr uint16_t DmaBufferBytes = 8000;
constexpr uint16_t PrimeFillBytes = 3000;
constexpr uint16_t PrimeBlockLength = 2000;
constexpr uint8_t PrimeLevel = 0x7F;
constexpr uint8_t DetectionTimeConstant = 211;  // 22,222 Hz
constexpr uint16_t PrimeWaitMs = 100;

// The DSP bytes that start a block (three to five of them).
struct DspSequence {
  uint8_t Bytes[5] = {};
  uint8_t Count = 0;
};

void StartBlock(pc::FarPtr buffer, uint16_t length);
void ProgramDma(uint8_t page, uint16_t offset, uint16_t count, const DspSequence& dsp);
void PrimeCard();

// An 8000-byte playback buffer from the memory manager (unnamed) that does not cross a 64 KiB
// physical boundary: the 8237 cannot carry a transfer over one and would play the start of the
// page instead. Blocks that would cross are given back once a good one is found.
void AllocateDmaBuffer(pc::FarPtr& buffer);

}  // namespace sound
