// SPDX-License-Identifier: MIT
#pragma once
// The two 8259A interrupt controllers of an AT: the primary at 20h/21h (IRQ 0-7 on vectors
// 08h-0Fh) and the secondary at A0h/A1h (IRQ 8-15 on vectors 70h-77h), cascaded on the
// primary's IR2.
//
// Register map (each controller, base 20h or A0h):
//   base+0 write: OCW2 (20h non-specific EOI, 60h+n specific EOI), OCW3 (0Ah read IRR,
//                 0Bh read ISR), ICW1 (bit 4 set: restarts initialisation, ignored here)
//   base+0 read:  IRR or ISR, as selected by the last OCW3 (IRR after boot)
//   base+1 write: IMR (bit n set masks IR n);  read: IMR
// Requests are edge-triggered: a rising line sets its IRR bit; the bit is cleared when the
// line falls before the CPU acknowledges it, or when it is acknowledged (moved to the ISR).
// Priority is fixed, IR0 highest; a request is served only above every bit in service.

#include <cstdint>

namespace pc::pic {

constexpr uint16_t PrimaryCommandPort = 0x20;
constexpr uint16_t PrimaryMaskPort = 0x21;
constexpr uint16_t SecondaryCommandPort = 0xA0;
constexpr uint16_t SecondaryMaskPort = 0xA1;
constexpr uint8_t NonSpecificEoi = 0x20;

// Masks at program start: IRQ 0, 1, 2 and 6 open on the primary; IRQ 9 open on the secondary.
constexpr uint8_t BootPrimaryMask = 0xB8;
constexpr uint8_t BootSecondaryMask = 0xFD;

void Boot();

// A device drives interrupt line irq (0..15) high or low.
void SetLine(uint8_t irq, bool high);

// True when an interrupt would be delivered to a CPU with interrupts enabled.
bool Pending();
// The CPU's interrupt acknowledge: the vector of the highest-priority deliverable request
// (its ISR bit set), or -1 when there is none.
int Acknowledge();

// Read-only views for tests.
uint8_t Mask(bool secondary);
uint8_t InService(bool secondary);
uint8_t Requests(bool secondary);

}  // namespace pc::pic
