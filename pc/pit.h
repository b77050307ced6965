// SPDX-License-Identifier: MIT
#pragma once
// The 8254 programmable interval timer, counter 0 (the system timer on IRQ 0).
//
// Register map:
//   40h read/write: counter 0 data (low byte then high byte in access mode 3)
//   43h write:      control word: bits 7-6 counter, 5-4 access (00 latch), 3-1 mode, 0 BCD
// Input clock 14.31818 MHz / 12 = 1,193,182 Hz (rounded). A count of 0 means 65,536.
// In mode 3 the output is a square wave of period N clocks, high for (N + 1) / 2 of them;
// IRQ 0 sees its rising edge. A control word followed by a full count restarts the counter
// on the next clock; a count written without a control word takes effect when the current
// period ends. Tick k of a programming is computed from k (never by adding rounded periods).

#include <cstdint>

namespace pc::pit {

constexpr uint16_t Counter0Port = 0x40;
constexpr uint16_t ControlPort = 0x43;
constexpr uint32_t InputClockHz = 1'193'182;

void Boot();

// Current divisor of counter 0 (1..65,536) and the number of IRQ 0 rising edges so far.
uint32_t Divisor();
uint64_t TickCount();

// Virtual time of the start of counter 0's PIT clock index `clocks` (exact, rounded up to ns).
int64_t ClocksToNs(uint64_t clocks);

}  // namespace pc::pit
