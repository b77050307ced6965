// SPDX-License-Identifier: MIT
#pragma once
// The machine's trace: every port access and every BIOS or DOS service call of a run, one text
// line each, handed to the TraceSink of the machine's configuration (pc/sinks.h). The format is
// stable; TraceFormat below is its description, which a trace file carries at its top.
//
// A line is TIME DEVICE followed by what happened, fields separated by one space:
//
//   000000123000 pit out 0043 36                 a port written: port, value (hex)
//   000000124000 dsp in 022E FF unhandled        a port read; no device answers there
//   000001000000 vga in 03DA 00 x13998           the same read 13998 times, 1 us apart
//   000000130000 dsp out 022C 3F unknown-command the DSP drops a command byte it does not know
//   000000140000 bios int10 00 set-mode mode=13  a service: interrupt, function (AH), name,
//   000000150000 dos int21 35 get-vector vector=08 -> handler=#1     arguments, -> results
//
// TIME is virtual nanoseconds since the machine booted, 12 digits. A handler in a vector call
// is "nil" or #n, numbered in the order the run first shows it, so two runs name them alike.
// With the same configuration and keys from a script, two runs give identical traces. A line
// reaches the sink before the next port access or service call begins (a read's line waits for
// the next access to another port, which may not repeat it), so a sink that looks at a device
// when a write's line arrives sees it as that write left it.

#include <cstdint>
#include <string>

#include "pc/machine.h"
#include "pc/sinks.h"

namespace pc::trace {

extern const char* const TraceFormat;  // comment lines ("# ...") describing the format

// Device names as lines show them and as a filter takes them ("pic", "dsp", ...).
const char* DeviceName(TraceDevice device);
bool DeviceFromName(const char* name, TraceDevice& device);
// The device a port belongs to, by the PC's port map (a card's ports by their offset).
TraceDevice DeviceOfPort(uint16_t port);

// The machine's side. All of them do nothing while the configuration has no trace sink.
void Boot(TraceSink* sink);
// At the start of an access, before it takes effect: hands on the line gathered so far unless
// this access may continue it.
void BeforeAccess(uint16_t port, bool is_write);
void PortAccess(uint16_t port, uint8_t value, bool is_write, bool claimed);
// `count` further reads of the port with the same value, one every PortAccessNs from the next
// slot on, that the bus did not make (the idle part of a busy poll).
void ReadsSkipped(uint16_t port, uint8_t value, uint32_t count);
// A device's remark on the port access just made (e.g. "unknown-command").
void Remark(const char* remark);
// A service call; `format` and what follows give its arguments and results, printf style
// ("vector=%02X -> handler=%s").
void Service(TraceDevice device, uint8_t interrupt, uint8_t function, const char* name, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// A handler as lines show it: "nil" or "#n" (nothing while there is no sink).
std::string HandlerName(Handler handler);
// Hands the line still being gathered to the sink.
void Flush();

}  // namespace pc::trace
