// SPDX-License-Identifier: MIT
#include "pc/ports.h"

#include "pc/machine.h"
#include "pc/trace.h"

namespace pc {

namespace {

// ISA decodes ports 0..3FFh; that is all the devices here claim.
constexpr int DecodedPorts = 0x400;

struct Claim {
  PortReader Reader = nullptr;
  PortWriter Writer = nullptr;
  PortStableUntil StableUntil = nullptr;
};

struct State {
  Claim Ports[DecodedPorts];
  std::vector<PortAccess>* Log = nullptr;
  // The last access, to recognise a busy poll: the same port read again and again with the
  // same value and nothing else in between.
  uint64_t Accesses = 0;        // every access counts, the handlers' ones included
  uint64_t LastReadAccess = 0;  // Accesses right after the last read
  int64_t LastReadNs = -1;
  uint16_t LastReadPort = 0;
  uint8_t LastReadValue = 0;
  int PollRepeats = 0;
};
State g;

const Claim* Find(uint16_t port) { return port < DecodedPorts ? &g.Ports[port] : nullptr; }

}  // namespace

// A busy poll: the same port read again and again, back to back, with the same value. From
// the third such read on, the reads that could only return that value again are skipped: the
// clock moves on along the poll's own grid of reads to the first read that would see the
// device change or an event fall due, so the program sees exactly the values, times and
// interrupts it would have seen, and the poll costs the host almost nothing.
void SkipIdlePoll(const Claim& c, uint16_t port) {
  int64_t now = NowNs();
  int64_t target = c.StableUntil(port);
  if (NextEventNs() < target) target = NextEventNs();
  if (target <= now + PortAccessNs) return;
  int64_t reads = (target - now + PortAccessNs - 1) / PortAccessNs;  // the read at or after target
  trace::ReadsSkipped(port, g.LastReadValue, static_cast<uint32_t>(reads - 1));
  BusyWait((reads - 1) * PortAccessNs);
}

uint8_t In8(uint16_t port) {
  trace::BeforeAccess(port, false);
  const Claim* c = Find(port);
  bool back_to_back = port == g.LastReadPort && g.LastReadAccess == g.Accesses && g.LastReadNs == NowNs();
  if (back_to_back && g.PollRepeats >= 2 && c && c->StableUntil && !g.Log) SkipIdlePoll(*c, port);
  uint64_t before = ++g.Accesses;
  Spend(PortAccessNs);
  // Kept quirk: unclaimed port reads FFh. An undecoded port floats: the data bus reads all ones.
  uint8_t value = (c && c->Reader) ? c->Reader(port) : 0xFF;
  if (g.Log) g.Log->push_back({NowNs(), port, value, false});
  trace::PortAccess(port, value, false, c && c->Reader);
  // A handler that ran at this access's interrupt point breaks the poll.
  bool repeat = back_to_back && g.Accesses == before && value == g.LastReadValue;
  g.PollRepeats = repeat ? g.PollRepeats + 1 : 0;
  g.LastReadPort = port;
  g.LastReadValue = value;
  g.LastReadNs = NowNs();
  g.LastReadAccess = g.Accesses;
  return value;
}

void Out8(uint16_t port, uint8_t value) {
  trace::BeforeAccess(port, true);
  ++g.Accesses;
  Spend(PortAccessNs);
  if (g.Log) g.Log->push_back({NowNs(), port, value, true});
  const Claim* c = Find(port);
  trace::PortAccess(port, value, true, c && c->Writer);
  if (c && c->Writer) c->Writer(port, value);
  // The device may have raised a line; let it be seen right after the access.
  InterruptPoint();
}

void ClaimPorts(uint16_t first, uint16_t last, PortReader reader, PortWriter writer, PortStableUntil stable_until) {
  for (uint32_t p = first; p <= last && p < DecodedPorts; ++p) g.Ports[p] = Claim{reader, writer, stable_until};
}

void ReleaseAllPorts() { g = State{}; }

void RecordPorts(std::vector<PortAccess>* log) { g.Log = log; }

}  // namespace pc
