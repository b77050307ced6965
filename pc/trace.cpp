// SPDX-License-Identifier: MIT
#include "pc/trace.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace pc::trace {

// Writes port accesses and service calls as lines of text, in the order they happen. A port access
// is first held in one pending record, so that equal reads in a polling loop can grow into a
// single counted line and a remark can still be attached. A different access, a service call or
// Flush puts the record out, so the last one appears only once one of these follows. The record
// and the handler numbers live in g, which Boot resets.
const char* const TraceFormat =
    "# mode13 trace, format 1: every port access and every BIOS or DOS service call, in order.\n"
    "# TIME DEVICE in|out PORT VALUE [xCOUNT] [unhandled] [unknown-command]\n"
    "# TIME DEVICE intNN FUNCTION NAME [ARGUMENT=VALUE ...] [-> RESULT=VALUE ...]\n"
    "# TIME: virtual nanoseconds since boot. DEVICE: pic pit dma dsp mixer vga dac bios dos other.\n"
    "# PORT, VALUE, NN, FUNCTION (AH) and the values: hexadecimal. xCOUNT: the same read COUNT\n"
    "# times in a row, 1000 ns apart, from TIME on. unhandled: no device answers at the port (a\n"
    "# read gives FF, a write is lost). unknown-command: the DSP dropped a command byte it does\n"
    "# not know. Handlers: nil, or #n in the order the run first shows them.\n";

namespace {

constexpr const char* Names[] = {"pic", "pit", "dma", "dsp", "mixer", "vga", "dac", "bios", "dos", "other"};
// Names is indexed by the enum's value, so the order must match too; this checks only the number
// of entries.
static_assert(std::size(Names) == static_cast<size_t>(TraceDevice::Count));

// The port line being gathered: reads of one port with one value, back to back, become one line.
struct PendingPort {
  bool Active = false;
  int64_t TimeNs = 0;
  // Time of the latest read gathered; the next must follow it by exactly one access time to join.
  int64_t LastNs = 0;
  uint32_t Count = 0;
  uint16_t Port = 0;
  uint8_t Value = 0;
  bool IsWrite = false;
  bool Claimed = true;
  // Only the pointer is kept, so the text must stay valid until the line is flushed.
  const char* Remark = nullptr;
};

struct State {
  TraceSink* Sink = nullptr;
  PendingPort Pending;
  std::vector<Handler> Handlers;  // in the order first shown
};
State g;

void Emit(TraceDevice device, const char* text) { g.Sink->Line(device, text); }

bool Wanted(TraceDevice device) { return g.Sink && g.Sink->Wants(device); }

// The line gives only a start and a count, so a read joins only at the exact spacing; otherwise
// its time could not be worked out from the line. A remark closes the run, since it concerns one
// access.
bool Extends(const PendingPort& p, uint16_t port, uint8_t value, bool claimed, int64_t first_ns) {
  return p.Active && !p.IsWrite && p.Claimed == claimed && !p.Remark && p.Port == port && p.Value == value &&
         p.LastNs + PortAccessNs == first_ns;
}

}  // namespace

const char* DeviceName(TraceDevice device) { return Names[static_cast<size_t>(device)]; }

bool DeviceFromName(const char* name, TraceDevice& device) {
  for (size_t i = 0; i < std::size(Names); ++i)
    if (std::strcmp(name, Names[i]) == 0) {
      device = static_cast<TraceDevice>(i);
      return true;
    }
  return false;
}

TraceDevice DeviceOfPort(uint16_t port) {
  if (port <= 0x0F || (port >= 0x81 && port <= 0x8F) || (port >= 0xC0 && port <= 0xDF)) return TraceDevice::Dma;
  if (port == 0x20 || port == 0x21 || port == 0xA0 || port == 0xA1) return TraceDevice::Pic;
  if (port >= 0x40 && port <= 0x43) return TraceDevice::Pit;
  // For example 224h has offset 4 and is the mixer, 22Ch has offset Ch and is the DSP; 220h to
  // 223h fall through to Other.
  if (port >= 0x200 && port <= 0x28F) {  // the card's base ports 200h to 280h, 16 ports each
    uint16_t offset = port & 0x0F;
    if (offset == 0x4 || offset == 0x5) return TraceDevice::Mixer;
    if (offset >= 0x6) return TraceDevice::Dsp;
  }
  // Must come before the VGA test, whose range includes these ports.
  if (port >= 0x3C6 && port <= 0x3C9) return TraceDevice::Dac;
  if (port >= 0x3B0 && port <= 0x3DF) return TraceDevice::Vga;
  return TraceDevice::Other;
}

void Boot(TraceSink* sink) { g = State{sink, {}, {}}; }

void Flush() {
  PendingPort& p = g.Pending;
  if (!g.Sink || !p.Active) return;
  // Cleared before the filter is asked, so an unwanted line is dropped rather than kept for a
  // later flush.
  p.Active = false;
  const TraceDevice device = DeviceOfPort(p.Port);
  if (!g.Sink->Wants(device)) return;
  char line[96];
  int n = std::snprintf(line, sizeof line, "%012" PRId64 " %s %s %04X %02X", p.TimeNs, DeviceName(device),
                        p.IsWrite ? "out" : "in", p.Port, p.Value);
  if (p.Count > 1) n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " x%" PRIu32, p.Count);
  if (!p.Claimed) n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " unhandled");
  if (p.Remark) std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %s", p.Remark);
  Emit(device, line);
}

void BeforeAccess(uint16_t port, bool is_write) {
  const PendingPort& p = g.Pending;
  // A read of the same port may still extend the pending reads; whether it does depends on its
  // value, which PortAccess gets.
  if (!g.Sink || !p.Active || (!is_write && !p.IsWrite && p.Port == port)) return;
  Flush();
}

void PortAccess(uint16_t port, uint8_t value, bool is_write, bool claimed) {
  if (!g.Sink) return;
  int64_t now = NowNs();
  PendingPort& p = g.Pending;
  // Extends looks only at the pending record, so a write has to be ruled out here.
  if (!is_write && Extends(p, port, value, claimed, now)) {
    ++p.Count;
    p.LastNs = now;
    return;
  }
  Flush();
  p = PendingPort{true, now, now, 1, port, value, is_write, claimed, nullptr};
}

void ReadsSkipped(uint16_t port, uint8_t value, uint32_t count) {
  if (!g.Sink || count == 0) return;
  // The skipped reads begin one access time after now, so this must be called before the clock
  // moves over them.
  int64_t first = NowNs() + PortAccessNs;
  PendingPort& p = g.Pending;
  if (!Extends(p, port, value, true, first)) {
    Flush();
    // Starts with no reads and LastNs one step early, so the sums below serve both cases. With now
    // at 5000 and three reads 1000 ns apart, TimeNs is 6000 and LastNs goes from 5000 to 8000, the
    // time of the third.
    p = PendingPort{true, first, first - PortAccessNs, 0, port, value, false, true, nullptr};
  }
  p.Count += count;
  p.LastNs += int64_t{count} * PortAccessNs;
}

void Remark(const char* remark) {
  if (g.Sink && g.Pending.Active) g.Pending.Remark = remark;
}

void Service(TraceDevice device, uint8_t interrupt, uint8_t function, const char* name, const char* format, ...) {
  if (!g.Sink) return;
  // Flushed even if this device is filtered out, so a service call always ends a run of reads.
  Flush();
  if (!Wanted(device)) return;
  char details[96];
  va_list args;
  // Details longer than 95 characters are cut off.
  va_start(args, format);
  std::vsnprintf(details, sizeof details, format, args);
  va_end(args);
  char line[160];
  std::snprintf(line, sizeof line, "%012" PRId64 " %s int%02X %02X %s%s%s", NowNs(), DeviceName(device), interrupt,
                function, name, *details ? " " : "", details);
  Emit(device, line);
}

// Numbers a handler at its first appearance and finds it again by linear search: the third
// distinct one is "#3" from then on. The device filter plays no part in the numbering.
std::string HandlerName(Handler handler) {
  if (!g.Sink) return {};
  if (!handler) return "nil";
  size_t i = 0;
  while (i < g.Handlers.size() && g.Handlers[i] != handler) ++i;
  if (i == g.Handlers.size()) g.Handlers.push_back(handler);
  return "#" + std::to_string(i + 1);
}

}  // namespace pc::trace
