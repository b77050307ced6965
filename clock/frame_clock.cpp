// SPDX-License-Identifier: MIT
#include "clock/frame_clock.h"

#include "pc/dos.h"
#include "pc/ports.h"

namespace frameclock {

namespace {
State g;
}  // namespace

const State& Current() { return g; }

void Init() { g = State{}; }

void InstallFrameClock() {
  g.SavedHandler = pc::dos::GetVector(TimerVector);
  pc::dos::SetVector(TimerVector, FrameClockTick);
}

void RemoveFrameClock() { pc::dos::SetVector(TimerVector, g.SavedHandler); }

void WaitFrameTick() {
  // The handler runs inside Halt(), so every test of the loop reads the flag afresh.
  while (g.TickFlag == 0) pc::Halt();
  g.TickFlag = 0;
}

void SetTickRate(uint8_t setting) {
  uint16_t divisor;
  if (setting == StandardRate) divisor = 0;  // 0 counts as 65,536
  else if (setting == FrameRate) divisor = FrameDivisor;
  else return;
  pc::Out8(TimerControlPort, TimerControlSquareWave);
  pc::Out8(TimerCounter0Port, static_cast<uint8_t>(divisor & 0xFF));
  pc::Out8(TimerCounter0Port, static_cast<uint8_t>(divisor >> 8));
}

void FrameClockTick() {
  g.TickFlag = 1;
  // The far jump to the saved handler: its return goes straight back to the interrupted code.
  g.SavedHandler();
}

}  // namespace frameclock
