// SPDX-License-Identifier: MIT
#pragma once
// The simulated PC's core: virtual time, the CPU interrupt flag, interrupt points and
// dispatch, HLT, the event queue of the devices, pacing against the host clock, and the
// program's exit chain.
//
// Single-threaded and deterministic. Virtual time is an integer count of nanoseconds that only
// the machine advances: every port access costs PortAccessNs, Halt() jumps to the next event.
// Program computation costs no virtual time. At every interrupt point (port access, Sti,
// Halt, BIOS and DOS services) the machine runs the events that are due and, while the
// interrupt flag is set, dispatches pending interrupts through the 8259 to the handler in the
// vector table. A handler runs with the flag clear; its return restores it (IRET).

#include <cstdint>

#include "pc/sinks.h"

namespace pc {

struct TimelineSink;  // pc/timeline.h

// An interrupt handler or an exit handler of the program: a plain function.
using Handler = void (*)();

// Time slice of one ISA port access (an 8 MHz ISA I/O cycle is about 1 us).
constexpr int64_t PortAccessNs = 1000;

// The sound card plugged into the ISA bus.
enum class CardModel : uint8_t { None, Sb1, Sb2, Pro, Sb16 };
struct CardConfig {
  CardModel Model = CardModel::Sb16;
  uint16_t BasePort = 0x220;
  uint8_t Irq = 5;
  uint8_t Dma = 1;
};

// What the host wires into the machine before the program starts.
struct MachineConfig {
  bool RealTime = false;               // pace virtual time to the host's monotonic clock
  uint32_t ConventionalFreeKiB = 600;  // free DOS arena at program start
  CardConfig Card;
  VideoSink* Video = nullptr;        // frames and retraces (may be null)
  TextSink* Text = nullptr;          // text-mode screen changes (may be null)
  AudioSink* Audio = nullptr;        // what the sound card plays (may be null)
  KeySource* Keys = nullptr;         // keystrokes for the BIOS buffer (may be null)
  HostPump* Pump = nullptr;          // host event handling at interrupt points (may be null)
  TraceSink* Trace = nullptr;        // every port access and service call (may be null)
  TimelineSink* Timeline = nullptr;  // the run's events on a timeline (may be null)
};

// Event sources of the devices. Each has at most one pending deadline.
enum class EventSource : uint8_t { Pit, Vga, Keyboard, SoundCard, Count };

// Brings up a fresh machine: memory cleared, devices at their power-on state, BIOS and DOS
// ready, virtual time 0. Everything of an earlier run is forgotten.
void Boot(const MachineConfig& config);
const MachineConfig& Config();

// Virtual time in nanoseconds since Boot().
int64_t NowNs();
// Virtual time of the next device event (INT64_MAX when none is scheduled).
int64_t NextEventNs();

// Advances virtual time by ns and runs what became due (an interrupt point).
void Spend(int64_t ns);

// CPU interrupt flag.
void Cli();
void Sti();  // an interrupt point
bool InterruptsEnabled();

// HLT: waits for the next event (and in real time, for the host clock to reach it), runs it
// and dispatches what it raised. Returns after at most one batch of events.
void Halt();

// A CPU busy loop of `ns` virtual nanoseconds (a delay loop): events run at their own due
// times on the way, and interrupts are dispatched while the flag is set.
void BusyWait(int64_t ns);

// An interrupt point without cost: runs due events and dispatches pending interrupts.
void InterruptPoint();

// Device side of the event queue: run `handler` when virtual time reaches `at_ns` (replacing
// an earlier deadline of the same source).
void Schedule(EventSource source, int64_t at_ns, void (*handler)(int64_t due_ns));

// Software interrupt: calls the handler in vector slot `vector` as INT n would (flags
// pushed, interrupts disabled, IRET restores them).
void Int(uint8_t vector);

// The vector table: 256 handler slots. The program reads and writes it through DOS 35h/25h.
Handler GetVectorSlot(uint8_t vector);
void SetVectorSlot(uint8_t vector, Handler handler);

// The program's exit chain (the run-time library's list of exit handlers). A handler that
// links itself in remembers the previous head and puts it back when it runs, so each runs once.
Handler ExitChainHead();
void SetExitChainHead(Handler handler);

// Ends the program with an exit code (DOS 4Ch): runs the exit chain, then unwinds back to
// RunProgram(). Never returns.
[[noreturn]] void Terminate(uint8_t exit_code);

// Asks the machine to end the program at its next interrupt point with this exit code (the
// host's way to act on a closed window or a signal). Safe to call from a signal handler.
void RequestTermination(uint8_t exit_code);

// Real-time mode: the host holds the machine (the user paused the show). From its next pacing
// point virtual time stands still, the devices with it, while the host pump keeps running; once
// released it goes on exactly where it stopped: the host time it was held is not made up.
// Deterministic runs (tests, recordings) are never held.
void Hold(bool held);
bool Held();

// Runs a program's main function on this machine and returns its exit code: the code given to
// Terminate(), or 0 when main returns (after the exit chain has run).
int RunProgram(void (*program_main)());

// The first 127 characters of the DOS command tail, as DOS stores it in the PSP.
void SetCommandTail(const char* tail);
const char* CommandTail();

}  // namespace pc
