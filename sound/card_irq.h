// SPDX-License-Identifier: MIT
#pragma once
// The card's interrupt: finding its line by playing a short silent test block on each
// candidate in turn, hooking it for playback, the handler that starts the next block at the
// end of each one, and unhooking it at the end.
//
// Lines 2 to 7 are on the primary 8259 (vector line + 8, mask port 21h, EOI to 20h); a card
// set to IRQ 2 arrives through the second controller and the BIOS passes it on to vector 0Ah,
// so the same rules serve it. The fifth candidate, IRQ 10, is served through the second
// controller: vector 72h, mask bit 2 of port A1h (with the cascade input, bit 2 of port 21h,
// opened too), EOI to A0h and then 20h.

#include <cstdint>

namespace sound {

constexpr uint16_t PicCommandPort = 0x20;
constexpr uint16_t PicMaskPort = 0x21;
constexpr uint16_t SecondPicCommandPort = 0xA0;
constexpr uint16_t SecondPicMaskPort = 0xA1;
constexpr uint8_t EndOfInterrupt = 0x20;
constexpr uint8_t CascadeIrq = 2;  // the second controller's input on the first

constexpr int IrqCandidateCount = 5;
constexpr uint8_t IrqCandidates[IrqCandidateCount] = {2, 3, 5, 7, 10};
constexpr uint16_t TestFillBytes = 1200;
constexpr uint16_t TestBlockLength = 1200;
constexpr uint16_t TestWaitMs = 150;
constexpr uint8_t SilenceLevel = 0x80;

// Where line `irq` is served.
uint8_t IrqVector(uint8_t irq);
uint16_t IrqMaskPort(uint8_t irq);
uint8_t IrqMask(uint8_t irq);  // the line's bit on its mask port

void DiscoverIrq();
void InstallCardIrq();
void CardIrqHandler();
void ReleaseCardIrq();

}  // namespace sound
