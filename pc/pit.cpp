// SPDX-License-Identifier: MIT
#include "pc/pit.h"

#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "pc/wide.h"

namespace pc::pit {

namespace {

constexpr uint8_t TimerIrq = 0;

struct State {
  uint32_t Divisor = 65536;     // count N of the running programming
  uint32_t PendingDivisor = 0;  // a count waiting for the end of the current period (0: none)
  uint64_t EpochClocks = 0;     // PIT clock at which tick 0 of this programming rose
  uint64_t TicksInEpoch = 0;    // rising edges of this programming so far
  uint64_t TickCount = 0;       // rising edges since boot
  bool OutputHigh = false;
  // Control/data write sequencing for counter 0.
  bool WaitingHighByte = false;
  bool ControlWritten = false;
  uint8_t LowByte = 0;
  uint8_t AccessMode = 3;
  uint16_t Latched = 0;
  bool LatchValid = false;
  bool ReadHighNext = false;
};
State g;

uint64_t NsToClocks(int64_t ns) {
  return static_cast<uint64_t>((static_cast<Uint128>(ns) * InputClockHz) / 1'000'000'000u);
}

// Rising edge k (counted from 1) of the current programming, and the fall that follows it.
uint64_t RiseClock(uint64_t k) { return g.EpochClocks + k * g.Divisor; }
uint64_t FallClock(uint64_t k) { return RiseClock(k) + (g.Divisor + 1) / 2; }

void OnEdge(int64_t due_ns);

void ScheduleNext() {
  uint64_t clock = g.OutputHigh ? FallClock(g.TicksInEpoch) : RiseClock(g.TicksInEpoch + 1);
  Schedule(EventSource::Pit, ClocksToNs(clock), OnEdge);
}

void OnEdge(int64_t) {
  if (g.OutputHigh) {
    g.OutputHigh = false;
    pic::SetLine(TimerIrq, false);
    if (g.PendingDivisor) {  // a new count loads at the end of the period
      g.EpochClocks = RiseClock(g.TicksInEpoch);
      g.Divisor = g.PendingDivisor;
      g.PendingDivisor = 0;
      g.TicksInEpoch = 0;
    }
  } else {
    g.OutputHigh = true;
    ++g.TicksInEpoch;
    ++g.TickCount;
    pic::SetLine(TimerIrq, true);
  }
  ScheduleNext();
}

void LoadCount(uint32_t count) {
  uint32_t n = count == 0 ? 65536 : count;
  if (g.ControlWritten) {
    // Restart: the counter loads on the next clock; its first rising edge comes N clocks later.
    g.ControlWritten = false;
    g.Divisor = n;
    g.PendingDivisor = 0;
    g.EpochClocks = NsToClocks(NowNs()) + 1;
    g.TicksInEpoch = 0;
    if (g.OutputHigh) {
      g.OutputHigh = false;
      pic::SetLine(TimerIrq, false);
    }
    ScheduleNext();
  } else {
    g.PendingDivisor = n;
  }
}

uint16_t CurrentCount() {
  uint64_t now = NsToClocks(NowNs());
  uint64_t start = RiseClock(g.TicksInEpoch);
  uint64_t elapsed = now > start ? now - start : 0;
  return static_cast<uint16_t>(g.Divisor - (elapsed % g.Divisor));
}

uint8_t ReadPort(uint16_t port) {
  if (port != Counter0Port) return 0xFF;
  uint16_t value = g.LatchValid ? g.Latched : CurrentCount();
  uint8_t byte;
  if (g.AccessMode == 1) byte = static_cast<uint8_t>(value);
  else if (g.AccessMode == 2) byte = static_cast<uint8_t>(value >> 8);
  else {
    byte = g.ReadHighNext ? static_cast<uint8_t>(value >> 8) : static_cast<uint8_t>(value);
    g.ReadHighNext = !g.ReadHighNext;
    if (g.ReadHighNext) return byte;
  }
  g.LatchValid = false;
  return byte;
}

void WritePort(uint16_t port, uint8_t value) {
  if (port == ControlPort) {
    if ((value >> 6) != 0) return;  // counters 1 and 2 drive no interrupt; not modelled
    uint8_t access = (value >> 4) & 3;
    if (access == 0) {  // counter latch command
      g.Latched = CurrentCount();
      g.LatchValid = true;
      g.ReadHighNext = false;
      return;
    }
    g.AccessMode = access;
    g.ControlWritten = true;
    g.WaitingHighByte = false;
    g.ReadHighNext = false;
    return;
  }
  if (port != Counter0Port) return;
  if (g.AccessMode == 1) LoadCount(value);
  else if (g.AccessMode == 2) LoadCount(uint32_t{value} << 8);
  else if (!g.WaitingHighByte) {
    g.LowByte = value;
    g.WaitingHighByte = true;
  } else {
    g.WaitingHighByte = false;
    LoadCount(uint32_t{value} << 8 | g.LowByte);
  }
}

}  // namespace

void Boot() {
  g = State{};
  ClaimPorts(Counter0Port, ControlPort, ReadPort, WritePort);
  // The BIOS programmed mode 3 with count 0 (65,536) at power-on.
  g.ControlWritten = true;
  LoadCount(0);
}

uint32_t Divisor() { return g.Divisor; }
uint64_t TickCount() { return g.TickCount; }

int64_t ClocksToNs(uint64_t clocks) {
  Uint128 scaled = static_cast<Uint128>(clocks) * 1'000'000'000u;
  return static_cast<int64_t>((scaled + InputClockHz - 1) / InputClockHz);
}

}  // namespace pc::pit
