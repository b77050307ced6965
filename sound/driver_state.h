// SPDX-License-Identifier: MIT
#pragma once
// The Sound Blaster driver's single global record: settings, detected card facts and the
// double-buffer state. Every part of the driver reads and writes it; the program (demo/) sets
// Cautious and Irq before detection; the module player reads Stereo, IsSb16 and IsSbPro and
// works with the block and buffer fields.

#include <cstdint>

#include "common/pstring.h"
#include "pc/address_space.h"
#include "pc/machine.h"

namespace sound {

struct SbDriverState {
  uint16_t BasePort = 0x220;
  uint16_t ScanFirst = 0x200;
  uint16_t ScanLast = 0x280;
  uint8_t Irq = 5;
  uint8_t DmaChannel = 1;
  uint8_t DspMajor = 0;
  uint8_t DspMinor = 0;
  PString DspVersionText;  // at most 5 characters, e.g. "4.05"
  bool CardFound = false;
  bool MixerPresent = false;
  bool IsSbPro = false;
  bool IsSb16 = false;
  bool Stereo = false;
  bool Cautious = false;
  int16_t RateCode = 22;
  uint8_t TimeConstant = 0;
  uint16_t MixingRateHz = 10000;
  uint16_t BlockLength = 0;  // sample frames per DMA block
  uint16_t LastSb16Length = 0;
  bool PlaybackStopped = false;
  bool NextBufferA = true;     // the half the player fills now and the next interrupt starts
  bool RefillRequest = false;  // raised by the card interrupt, cleared by the player's tick
  pc::FarPtr DmaBufferA;       // 8000 bytes each
  pc::FarPtr DmaBufferB;
  bool IrqTestActive = false;
  bool IrqAnswered = false;
  pc::Handler SavedIrqVector = nullptr;
  uint8_t IrqMaskBit = 0;
  uint8_t DefaultBalance = 12;
  uint8_t DefaultMasterVolume = 29;
};

// The one instance.
SbDriverState& Driver();

// The driver's own bookkeeping beside that record: what it has hooked and must give back.
struct HookState {
  // The card's interrupt line as it was hooked for playback (release works from this, not
  // from Irq, which the detection report may change afterwards).
  bool CardIrqInstalled = false;
  uint8_t HookedIrq = 0;
  bool HookedMaskWasSet = false;
  // The mixing clock on vector 8.
  bool MixingClockInstalled = false;
  pc::Handler PreviousTimerHandler = nullptr;
  uint16_t ChainCounter = 0;
  pc::Handler Tick = nullptr;  // what the clock calls on every tick: the player's scheduler
  // The exit handler that was at the head of the chain before DriverExit.
  pc::Handler PreviousExitHandler = nullptr;
};
HookState& Hooks();

}  // namespace sound
