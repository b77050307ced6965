// SPDX-License-Identifier: MIT
#include "memory/allocation.h"

#include <cstring>

#include "console/console.h"
#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace memory {

namespace {
State g;

const PString& OutOfMemory() {
  static const PString text = PString::From("Out of memory!");
  return text;
}
const PString& NoMoreHandles() {
  static const PString text = PString::From("No more memory handles available");
  return text;
}
}  // namespace

const State& Current() { return g; }

void Init() { g = State{}; }

void Allocate(pc::FarPtr& block, uint16_t size, const PString& name) {
  int entry = -1;
  if (name.Length != 0) {
    for (int i = 0; i < HandleCount && entry < 0; ++i)
      if (!g.HandleTable[i].InUse) entry = i;
    if (entry < 0) FatalStop(NoMoreHandles());
  }
  uint16_t paragraphs = static_cast<uint16_t>(size / 16 + 1);
  uint16_t segment = 0, error = 0, largest = 0;
  block = pc::dos::Allocate(paragraphs, segment, error, largest) ? pc::FarPtr{segment, 0} : pc::FarPtr{};
  if (block.IsNil()) FatalStop(OutOfMemory());
  // DOS does not clear memory; the blocks are zeroed here, in whole 16-bit words.
  // Kept quirk: odd size zeroes whole words. The last byte of an odd size stays as DOS left it.
  std::memset(pc::Ptr(block), 0, (size / 2u) * 2u);
  if (entry >= 0) {
    HandleEntry& e = g.HandleTable[entry];
    e.InUse = true;
    e.Block = block;
    e.Name = PString::From(name.View().substr(0, HandleNameMax));
    e.Size = size;
  }
}

void Release(pc::FarPtr block) {
  if (block.IsNil()) return;
  uint16_t error = 0;
  pc::dos::Free(block.Segment, error);  // a refusal changes nothing below
  for (HandleEntry& e : g.HandleTable)
    if (e.InUse && e.Block == block) e.InUse = false;
}

void ReportLeaks() {
  static const PString text = PString::From(" Bytes are still allocated to ");
  for (const HandleEntry& e : g.HandleTable) {
    if (!e.InUse) continue;
    console::WriteText(uint32_t{e.Size});
    console::WriteText(text);
    console::WriteText(e.Name);
    console::WriteLineEnd();
  }
}

void FatalStop(const PString& message) {
  pc::bios::SetVideoMode(0x03);
  console::WriteText(message);
  console::WriteLineEnd();
  pc::Terminate(1);
}

}  // namespace memory
