// SPDX-License-Identifier: MIT
#include "sound/card_irq.h"

#include <cstring>

#include "console/console.h"
#include "pc/dos.h"
#include "pc/ports.h"
#include "sound/blocks.h"
#include "sound/driver_state.h"
#include "sound/dsp_access.h"

namespace sound {

namespace {

void SendEoi(uint8_t irq) {
  if (irq >= 8) pc::Out8(SecondPicCommandPort, EndOfInterrupt);
  pc::Out8(PicCommandPort, EndOfInterrupt);
}

// A line of the second controller also needs the cascade input open on the first, which an
// IRQ 2 test before may have masked.
void Unmask(uint8_t irq) {
  uint16_t port = IrqMaskPort(irq);
  pc::Out8(port, static_cast<uint8_t>(pc::In8(port) & ~IrqMask(irq)));
  if (irq >= 8) pc::Out8(PicMaskPort, static_cast<uint8_t>(pc::In8(PicMaskPort) & ~IrqMask(CascadeIrq)));
}

void Mask(uint8_t irq) {
  uint16_t port = IrqMaskPort(irq);
  pc::Out8(port, static_cast<uint8_t>(pc::In8(port) | IrqMask(irq)));
}

}  // namespace

uint8_t IrqVector(uint8_t irq) { return static_cast<uint8_t>(irq < 8 ? irq + 0x08 : irq - 8 + 0x70); }
uint16_t IrqMaskPort(uint8_t irq) { return irq < 8 ? PicMaskPort : SecondPicMaskPort; }
uint8_t IrqMask(uint8_t irq) { return static_cast<uint8_t>(1u << (irq & 7)); }

void DiscoverIrq() {
  SbDriverState& driver = Driver();
  const uint8_t entry_vector = IrqVector(driver.Irq);
  const pc::Handler entry_handler = pc::dos::GetVector(entry_vector);
  const uint8_t entry_mask = pc::In8(PicMaskPort);
  bool secondary_saved = false;
  uint8_t entry_secondary_mask = 0;

  std::memset(pc::Ptr(driver.DmaBufferA), SilenceLevel, TestFillBytes);
  SetTimeConstant(DetectionTimeConstant);
  DspWrite(DspSpeakerOff);  // the test blocks are not heard
  driver.IrqTestActive = true;

  // Kept quirk: IRQ left at the last candidate. With no answer Irq stays there, and playback
  // there stops after its first block.
  for (int i = 0; i < IrqCandidateCount && !driver.IrqAnswered; ++i) {
    driver.Irq = IrqCandidates[i];
    const uint8_t vector = IrqVector(driver.Irq);
    if (driver.Irq >= 8 && !secondary_saved) {
      entry_secondary_mask = pc::In8(SecondPicMaskPort);
      secondary_saved = true;
    }
    driver.SavedIrqVector = pc::dos::GetVector(vector);
    pc::dos::SetVector(vector, CardIrqHandler);
    driver.IrqMaskBit = IrqMask(driver.Irq);
    Unmask(driver.Irq);
    driver.TimeConstant = DetectionTimeConstant;
    driver.BlockLength = TestBlockLength;
    StartBlock(driver.DmaBufferA, TestBlockLength);  // the card class is not known yet: classic path
    console::DelayMs(TestWaitMs);
    pc::dos::SetVector(vector, driver.SavedIrqVector);
    Mask(driver.Irq);
    pc::In8(CardPort(DspReadStatusPort));  // acknowledges the card whether or not it answered
    SendEoi(driver.Irq);
  }

  driver.IrqTestActive = false;
  DspWrite(DspSpeakerOn);
  pc::dos::SetVector(entry_vector, entry_handler);
  pc::Out8(PicMaskPort, entry_mask);
  if (secondary_saved) pc::Out8(SecondPicMaskPort, entry_secondary_mask);
}

void InstallCardIrq() {
  SbDriverState& driver = Driver();
  HookState& hooks = Hooks();
  hooks.HookedIrq = driver.Irq;
  hooks.HookedMaskWasSet = pc::In8(IrqMaskPort(driver.Irq)) & IrqMask(driver.Irq);
  const uint8_t vector = IrqVector(driver.Irq);
  driver.SavedIrqVector = pc::dos::GetVector(vector);
  pc::dos::SetVector(vector, CardIrqHandler);
  driver.IrqMaskBit = IrqMask(driver.Irq);
  Unmask(driver.Irq);
  hooks.CardIrqInstalled = true;
}

void CardIrqHandler() {
  SbDriverState& driver = Driver();
  if (driver.IrqTestActive) {
    driver.IrqAnswered = true;  // the discovery loop acknowledges the card
    SendEoi(driver.Irq);
    return;
  }
  pc::In8(CardPort(DspReadStatusPort));
  if (!driver.PlaybackStopped) {
    StartBlock(driver.NextBufferA ? driver.DmaBufferA : driver.DmaBufferB, driver.BlockLength);
    driver.NextBufferA = !driver.NextBufferA;
    driver.RefillRequest = true;
  }
  SendEoi(Hooks().HookedIrq);
}

void ReleaseCardIrq() {
  HookState& hooks = Hooks();
  if (!hooks.CardIrqInstalled) return;
  const uint8_t irq = hooks.HookedIrq;
  pc::dos::SetVector(IrqVector(irq), Driver().SavedIrqVector);
  if (hooks.HookedMaskWasSet) Mask(irq);
  else Unmask(irq);
  // Kept quirk: speaker off without the write wait. Straight to the port.
  pc::Out8(CardPort(DspWritePort), DspSpeakerOff);
  SendEoi(irq);
  DspWrite(DspHaltDma);
  hooks.CardIrqInstalled = false;
}

}  // namespace sound
