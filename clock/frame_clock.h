// SPDX-License-Identifier: MIT
#pragma once
// The frame clock: a hook on the timer interrupt (vector 8) that raises TickFlag on every tick
// and hands the tick on to the handler it found there, with the timer sped up to about
// 71.45 ticks per second. The main line waits for the flag before it presents a frame.
//
// (The namespace is not called `clock`: that name belongs to the C library's clock().)

#include <cstdint>

#include "pc/machine.h"

namespace frameclock {

// Counter 0 of the interval timer, as the program programs it.
constexpr uint16_t TimerControlPort = 0x43;
constexpr uint16_t TimerCounter0Port = 0x40;
// Counter 0, low byte then high byte, mode 3 (square wave), binary counting.
constexpr uint8_t TimerControlSquareWave = 0x36;
// 1,193,182 Hz / 16,699 = 71.45 ticks per second, one every 14.0 ms.
constexpr uint16_t FrameDivisor = 16699;
constexpr uint8_t TimerVector = 0x08;

// SetTickRate settings.
constexpr uint8_t StandardRate = 0;  // divisor 65,536 (written as 0): about 18.2 per second
constexpr uint8_t FrameRate = 1;     // FrameDivisor

struct State {
  uint8_t TickFlag = 0;                // 1 after a tick, 0 once WaitFrameTick has taken it
  pc::Handler SavedHandler = nullptr;  // what vector 8 held when the clock was installed
};
const State& Current();

// Start-up step of the module.
void Init();

// Saves the handler on vector 8 (DOS 35h) and puts FrameClockTick there (DOS 25h). Neither the
// timer's rate nor TickFlag is touched.
void InstallFrameClock();
// Puts the saved handler back on vector 8.
void RemoveFrameClock();

// Waits (halting the CPU between interrupts) until TickFlag is 1, then clears it. A tick that
// came before the call lets it return at once: the flag is a latch, not a counter.
void WaitFrameTick();

// StandardRate or FrameRate: control byte, low byte, high byte to the timer. Any other setting
// writes nothing.
void SetTickRate(uint8_t setting);

// The handler on vector 8: raises TickFlag and passes the tick on to the saved handler, which
// acknowledges the interrupt controller.
void FrameClockTick();

}  // namespace frameclock
