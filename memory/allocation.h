// SPDX-License-Identifier: MIT
#pragma once
// Tracked allocation: zero-filled, paragraph-aligned blocks from DOS memory, optionally
// recorded by name so that a report at the end lists the ones never given back.

#include <cstdint>

#include "common/pstring.h"
#include "pc/address_space.h"

namespace memory {

constexpr int HandleCount = 20;
constexpr int HandleNameMax = 12;

struct HandleEntry {
  bool InUse = false;
  pc::FarPtr Block;
  PString Name;
  uint16_t Size = 0;
};

struct State {
  HandleEntry HandleTable[HandleCount] = {};
};
const State& Current();

// Start-up step of the module: an empty handle table.
void Init();

// Sets `block` to a new block of at least size + 1 bytes whose first (size / 2) x 2 bytes are 0.
// Never returns without a block: out of memory or of handles ends the program through FatalStop.
void Allocate(pc::FarPtr& block, uint16_t size, const PString& name);
inline void Allocate(pc::FarPtr& block, uint16_t size) { Allocate(block, size, PString{}); }

// Gives a block back; nil does nothing. Entries recorded for this address are cleared.
void Release(pc::FarPtr block);

// One console line per recorded block not yet released.
void ReportLeaks();

// Text mode, the message and a line end, then program end with exit code 1.
[[noreturn]] void FatalStop(const PString& message);

}  // namespace memory
