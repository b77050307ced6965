// SPDX-License-Identifier: MIT
#pragma once
// The lowest layer of the Sound Blaster driver: the card's port map, byte-wise talk with the
// DSP through bounded polls, the reset handshake, the base-port scan, the version query and
// the time constant.

#include <cstdint>

#include "common/pstring.h"

namespace sound {

// Ports, relative to BasePort.
constexpr uint16_t MixerIndexPort = 0x4;      // write
constexpr uint16_t MixerDataPort = 0x5;       // read/write
constexpr uint16_t DspResetPort = 0x6;        // write: 1 then 0
constexpr uint16_t DspReadDataPort = 0xA;     // read
constexpr uint16_t DspWriteStatusPort = 0xC;  // read: bit 7 busy
constexpr uint16_t DspWritePort = 0xC;        // write: command or data
constexpr uint16_t DspReadStatusPort = 0xE;   // read; also acknowledges the 8-bit interrupt

constexpr uint8_t DspBusyBit = 0x80;
constexpr uint8_t DspResetAnswer = 0xAA;
// Bound of every DSP poll; a write that times out is dropped, a read yields TimeoutByte.
constexpr uint16_t DspPollLimit = 50000;
constexpr uint8_t DspTimeoutByte = 3;
constexpr uint8_t DspResetRounds = 100;
constexpr uint16_t BasePortStep = 0x10;

// DSP commands the driver sends.
constexpr uint8_t DspSingleCycleOutput = 0x14;
constexpr uint8_t DspSetTimeConstant = 0x40;
constexpr uint8_t DspContinueAutoInit = 0x45;
constexpr uint8_t DspSetBlockSize = 0x48;
constexpr uint8_t DspHighSpeedOutput = 0x91;
constexpr uint8_t DspAutoInitFifoOutput = 0xC6;
constexpr uint8_t DspHaltDma = 0xD0;
constexpr uint8_t DspSpeakerOn = 0xD1;
constexpr uint8_t DspSpeakerOff = 0xD3;
constexpr uint8_t DspGetVersion = 0xE1;

// BasePort + offset.
uint16_t CardPort(uint16_t offset);

void DspWrite(uint8_t value);
uint8_t DspRead();
bool DspReset();
bool ScanBasePort();
void ReadDspVersion();
void SetTimeConstant(uint8_t tc);

// The version text: major, a point and a two-digit minor, cut to 5 characters.
PString VersionText(uint8_t major, uint8_t minor);

}  // namespace sound
