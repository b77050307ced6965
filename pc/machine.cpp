// SPDX-License-Identifier: MIT
#include "pc/machine.h"

#include <time.h>

#include <atomic>
#include <cstring>

#include "pc/address_space.h"
#include "pc/bios.h"
#include "pc/dma8237.h"
#include "pc/dos.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc/ports.h"
#include "pc/sb_card.h"
#include "pc/timeline.h"
#include "pc/trace.h"
#include "pc/vga.h"

namespace pc {

namespace {

constexpr int EventCount = static_cast<int>(EventSource::Count);
constexpr int64_t Never = INT64_MAX;
// Real-time mode: how far virtual time may run ahead of the host clock before we sleep, and how
// far behind it may fall before the lost time is written off (see Pace).
constexpr int64_t MaxLeadNs = 1'000'000;
constexpr int64_t MaxLagNs = 250'000'000;
constexpr int64_t MaxRunAheadNs = 20'000'000;  // the most a host's run-ahead may ask for
constexpr int64_t PumpIntervalNs = MaxLeadNs / 4;
constexpr int64_t HeldPumpNs = 10'000'000;  // how often the host pump runs while held

struct Deadline {
  int64_t AtNs = Never;
  void (*Run)(int64_t) = nullptr;
};

struct State {
  MachineConfig Config;
  int64_t NowNs = 0;
  int64_t NextEventNs = Never;  // earliest of Events[].AtNs
  Deadline Events[EventCount];
  bool InterruptFlag = true;
  Handler Vectors[256] = {};
  Handler ExitChainHead = nullptr;
  char CommandTail[128] = {};
  int64_t HostOriginNs = 0;  // host monotonic clock at virtual time 0 (real-time mode)
  int64_t NextPaceCheckNs = 0;
  int64_t NextPumpNs = 0;  // BusyWait's next call of the host pump
  bool Running = false;
  bool Held = false;
};
State g;

// Set from the host (possibly in a signal handler); read at interrupt points.
std::atomic<int> g_termination_request{-1};

// Thrown by Terminate() and caught by RunProgram(): the machine's DOS 4Ch, which leaves the
// program from wherever it is. It never crosses into host code.
struct ProgramEnded {
  uint8_t ExitCode;
};

int64_t HostMonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

void RecomputeNextEvent() {
  int64_t next = Never;
  for (const Deadline& d : g.Events) next = d.AtNs < next ? d.AtNs : next;
  g.NextEventNs = next;
}

bool TerminationRequested() { return g_termination_request.load(std::memory_order_relaxed) >= 0; }

// Sleeps until the host clock reads `host_ns` (absolute, so no sleep's overshoot adds up); a
// signal cuts it short.
void SleepUntilHostNs(int64_t host_ns) {
  timespec ts{static_cast<time_t>(host_ns / 1'000'000'000), static_cast<long>(host_ns % 1'000'000'000)};
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

// Real-time pacing: virtual time may lead the host clock by at most MaxLeadNs; beyond that the
// machine sleeps until the host clock reaches it. Behind the host clock it runs without
// sleeping until it has caught up, so computing time and host hiccups are made up and an hour
// of show takes an hour. Only a stall beyond MaxLagNs (the process was stopped, the host froze)
// is not made up: the show resumes where it was instead of racing through what it missed.
// While asleep the machine still wakes for the host's own deadline, and a termination request
// (a signal) ends the sleep at once.
// While the host holds the machine: the host pump runs (it releases the hold), virtual time does
// not; the host time spent here is added to the origin, so nothing is caught up afterwards.
void WaitWhileHeld() {
  int64_t start = HostMonotonicNs();
  while (g.Held && !TerminationRequested()) {
    SleepUntilHostNs(HostMonotonicNs() + HeldPumpNs);
    if (g.Config.Pump) g.Config.Pump->Pump(g.NowNs);
  }
  g.HostOriginNs += HostMonotonicNs() - start;
}

void Pace() {
  if (!g.Config.RealTime) return;
  if (g.Held) WaitWhileHeld();
  g.NextPaceCheckNs = g.NowNs + MaxLeadNs / 4;
  int64_t host_now = HostMonotonicNs();
  int64_t due = g.HostOriginNs + g.NowNs;  // the host time that matches virtual now
  if (host_now - due > MaxLagNs) g.HostOriginNs += host_now - due;
  HostPump* pump = g.Config.Pump;
  // The lead allowed: MaxLeadNs, or up to the host's next present (at most MaxRunAheadNs), so
  // that the machine wakes once per display refresh rather than at each of its events.
  auto may_lead = [&] {
    int64_t limit = host_now + MaxLeadNs;
    if (pump) {
      int64_t ahead = pump->RunAheadHostNs();
      if (ahead > limit) limit = ahead < host_now + MaxRunAheadNs ? ahead : host_now + MaxRunAheadNs;
    }
    return due <= limit;
  };
  if (may_lead()) return;
  bool host_turns = pump != nullptr;
  while (!TerminationRequested()) {
    int64_t wake = due;
    int64_t host_wake = host_turns ? pump->WakeHostNs() : Never;
    if (host_wake < wake) wake = host_wake;
    if (wake > host_now) SleepUntilHostNs(wake);
    host_now = HostMonotonicNs();
    if (host_now >= due) return;
    if (host_turns && host_now >= host_wake) {
      pump->Pump(g.NowNs);
      if (may_lead()) return;
      // A deadline that does not move is not spun on; one that moved but is still past (the
      // host fell behind) is kept at once, and so on until the host is back on its schedule.
      host_turns = pump->WakeHostNs() > host_wake;
    }
  }
}

void RunDueEvents() {
  while (g.NextEventNs <= g.NowNs) {
    for (Deadline& d : g.Events) {
      if (d.AtNs <= g.NowNs) {
        int64_t due = d.AtNs;
        auto run = d.Run;
        d.AtNs = Never;
        RecomputeNextEvent();
        run(due);  // may schedule again
      }
    }
    RecomputeNextEvent();
  }
}

void CheckTermination() {
  int code = g_termination_request.load(std::memory_order_relaxed);
  if (code >= 0) {
    g_termination_request.store(-1, std::memory_order_relaxed);
    Terminate(static_cast<uint8_t>(code));
  }
}

void DispatchPending() {
  while (g.InterruptFlag) {
    int vector = pic::Acknowledge();
    if (vector < 0) return;
    const uint8_t irq = static_cast<uint8_t>(vector < 0x70 ? vector - 0x08 : vector - 0x70 + 8);
    timeline::HandlerEntered(irq);
    Int(static_cast<uint8_t>(vector));
    timeline::HandlerReturned(irq);
  }
}

void TraceTerminate(uint8_t exit_code) {
  trace::Service(TraceDevice::Dos, 0x21, 0x4C, "terminate", "code=%02X", exit_code);
}

}  // namespace

void Boot(const MachineConfig& config) {
  g = State{};
  g.Config = config;
  g_termination_request.store(-1);
  std::memset(Memory(), 0, AddressSpaceBytes);
  ReleaseAllPorts();
  RecordPorts(nullptr);
  trace::Boot(config.Trace);
  timeline::Boot(config.Timeline);
  g.HostOriginNs = HostMonotonicNs();
  pic::Boot();
  pit::Boot();
  vga::Boot();
  bios::Boot();
  dos::Boot(config.ConventionalFreeKiB);
  dma::Boot();
  sb::Boot(config.Card);
}

const MachineConfig& Config() { return g.Config; }

int64_t NowNs() { return g.NowNs; }
int64_t NextEventNs() { return g.NextEventNs; }

void InterruptPoint() {
  if (g.NowNs >= g.NextEventNs) RunDueEvents();
  if (g.Config.RealTime && g.NowNs >= g.NextPaceCheckNs) Pace();
  CheckTermination();
  if (g.InterruptFlag && pic::Pending()) DispatchPending();  // nothing pending: one comparison
}

void Spend(int64_t ns) {
  g.NowNs += ns;
  InterruptPoint();
}

void Cli() { g.InterruptFlag = false; }

void Sti() {
  g.InterruptFlag = true;
  InterruptPoint();
}

bool InterruptsEnabled() { return g.InterruptFlag; }

void Halt() {
  if (g.Config.Pump) g.Config.Pump->Pump(g.NowNs);
  CheckTermination();
  if (g.InterruptFlag && pic::Pending()) {
    DispatchPending();
    return;
  }
  if (g.NextEventNs > g.NowNs) {
    // Nothing due: the CPU sleeps until the next event. (With no event at all and the
    // interrupts off, a real CPU would hang; we stay put rather than loop forever.)
    if (g.NextEventNs == Never) return;
    g.NowNs = g.NextEventNs;
  }
  if (g.Config.RealTime) Pace();
  InterruptPoint();
}

void BusyWait(int64_t ns) {
  int64_t target = g.NowNs + ns;
  while (g.NowNs < target) {
    // The host's events every PumpIntervalNs of the wait, not at each of its steps: a skipped
    // retrace poll takes thousands.
    if (g.Config.Pump && g.NowNs >= g.NextPumpNs) {
      g.NextPumpNs = g.NowNs + PumpIntervalNs;
      g.Config.Pump->Pump(g.NowNs);
    }
    g.NowNs = g.NextEventNs < target ? g.NextEventNs : target;
    InterruptPoint();  // paces as well
  }
}

void Schedule(EventSource source, int64_t at_ns, void (*handler)(int64_t)) {
  Deadline& d = g.Events[static_cast<int>(source)];
  d.AtNs = at_ns;
  d.Run = handler;
  RecomputeNextEvent();
}

void Int(uint8_t vector) {
  bool saved_flag = g.InterruptFlag;
  g.InterruptFlag = false;  // INT clears IF after pushing the flags
  Handler handler = g.Vectors[vector];
  if (handler) handler();
  g.InterruptFlag = saved_flag;  // IRET pops them
  if (g.InterruptFlag) InterruptPoint();
}

Handler GetVectorSlot(uint8_t vector) { return g.Vectors[vector]; }
void SetVectorSlot(uint8_t vector, Handler handler) { g.Vectors[vector] = handler; }

Handler ExitChainHead() { return g.ExitChainHead; }
void SetExitChainHead(Handler handler) { g.ExitChainHead = handler; }

namespace {
void RunExitChain() {
  // Each handler puts its predecessor back at the head before it returns.
  while (g.ExitChainHead) {
    Handler h = g.ExitChainHead;
    g.ExitChainHead = nullptr;
    h();
  }
}
}  // namespace

void Terminate(uint8_t exit_code) {
  TraceTerminate(exit_code);
  g.InterruptFlag = false;
  RunExitChain();
  throw ProgramEnded{exit_code};
}

void RequestTermination(uint8_t exit_code) { g_termination_request.store(exit_code, std::memory_order_relaxed); }

void Hold(bool held) { g.Held = held && g.Config.RealTime; }
bool Held() { return g.Held; }

int RunProgram(void (*program_main)()) {
  g.Running = true;
  int code = 0;
  try {
    program_main();
    TraceTerminate(0);  // the run-time library's end of the program: DOS 4Ch with code 0
    g.InterruptFlag = false;
    RunExitChain();
  } catch (const ProgramEnded& end) {
    code = end.ExitCode;
  }
  trace::Flush();
  g.Running = false;
  return code;
}

void SetCommandTail(const char* tail) {
  // Kept quirk: command tail of 127 characters. DOS keeps no more in the PSP; the rest is cut.
  std::strncpy(g.CommandTail, tail, 127);
  g.CommandTail[127] = '\0';
}

const char* CommandTail() { return g.CommandTail; }

}  // namespace pc
