// SPDX-License-Identifier: MIT
#pragma once
// The ISA port bus. Devices claim port ranges; a read of an unclaimed port returns FFh and a
// write to one is lost, as on the real bus. Every access is an interrupt point and costs
// PortAccessNs of virtual time.

#include <cstdint>
#include <vector>

namespace pc {

uint8_t In8(uint16_t port);
void Out8(uint16_t port, uint8_t value);

using PortReader = uint8_t (*)(uint16_t port);
using PortWriter = void (*)(uint16_t port, uint8_t value);

// A device that can tell how long a port keeps the value it has now (the virtual time of its
// next change) lets the bus skip the idle part of a busy poll. Only for ports whose reads
// have no side effect.
using PortStableUntil = int64_t (*)(uint16_t port);

// Claims ports first..last for a device (a later claim of the same port replaces the earlier).
void ClaimPorts(uint16_t first, uint16_t last, PortReader reader, PortWriter writer,
                PortStableUntil stable_until = nullptr);
void ReleaseAllPorts();

// The recording bus of the tests: every access with its virtual time, in order.
struct PortAccess {
  int64_t TimeNs;
  uint16_t Port;
  uint8_t Value;
  bool IsWrite;
  bool operator==(const PortAccess&) const = default;
};
// Starts logging into `log` (nullptr stops).
void RecordPorts(std::vector<PortAccess>* log);

}  // namespace pc
