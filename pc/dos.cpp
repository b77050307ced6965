// SPDX-License-Identifier: MIT
#include "pc/dos.h"

#include "pc/address_space.h"
#include "pc/trace.h"

namespace pc::dos {

namespace {

// Serves the DOS memory and vector calls. The arena is a chain of control blocks stored in the
// simulated memory itself, and State keeps only where the chain starts; Boot lays down one free
// block that later calls split and merge. Allocate and Free wrap AllocateBlock and FreeBlock with
// an interrupt point and a trace line. Vectors are not kept here but in the machine's slots.
struct State {
  uint16_t FirstMcb = 0;
};
State g;

// A view of a header in simulated memory, not a copy: it holds only the segment, so the setters
// can be const and copies of it see the same block.
struct Mcb {
  uint16_t Segment;
  uint8_t* Bytes() const { return Ptr(FarPtr{Segment, 0}); }
  uint8_t Type() const { return Bytes()[0]; }
  void SetType(uint8_t t) const { Bytes()[0] = t; }
  uint16_t Owner() const { return static_cast<uint16_t>(Bytes()[1] | Bytes()[2] << 8); }
  void SetOwner(uint16_t o) const {
    Bytes()[1] = static_cast<uint8_t>(o);
    Bytes()[2] = static_cast<uint8_t>(o >> 8);
  }
  uint16_t Size() const { return static_cast<uint16_t>(Bytes()[3] | Bytes()[4] << 8); }
  void SetSize(uint16_t s) const {
    Bytes()[3] = static_cast<uint8_t>(s);
    Bytes()[4] = static_cast<uint8_t>(s >> 8);
  }
  bool Valid() const { return Type() == 'M' || Type() == 'Z'; }
  bool Last() const { return Type() == 'Z'; }
  // Steps over the header paragraph and the block. The result means nothing after the last block,
  // so callers test Last() first.
  Mcb Next() const { return Mcb{static_cast<uint16_t>(Segment + Size() + 1)}; }
};

void Write(Mcb m, uint8_t type, uint16_t owner, uint16_t size) {
  m.SetType(type);
  m.SetOwner(owner);
  m.SetSize(size);
}

// Joins every run of free blocks into one. False when the chain is broken.
bool MergeFree() {
  Mcb m{g.FirstMcb};
  while (true) {
    if (!m.Valid()) return false;
    if (m.Last()) return true;
    Mcb next = m.Next();
    if (!next.Valid()) return false;
    if (m.Owner() == 0 && next.Owner() == 0) {
      // The swallowed header becomes usable too: free blocks of 10h and 20h paragraphs join into
      // 31h.
      m.SetSize(static_cast<uint16_t>(m.Size() + next.Size() + 1));
      // If the neighbour was the last block, the joined one must now carry the 'Z'.
      m.SetType(next.Type());
      continue;  // look at the new neighbour
    }
    m = next;
  }
}

}  // namespace

void Boot(uint32_t free_kib) {
  g = State{};
  // A KiB is 64 paragraphs. 512 KiB gives 8000h, so the header goes to 1FFFh and the block fills
  // 2000h up to A000h.
  uint32_t paragraphs = free_kib * 64;
  uint32_t limit = ArenaEndSegment - 0x0A00;  // keep the arena above the program's image
  if (paragraphs > limit) paragraphs = limit;
  if (paragraphs < 1) paragraphs = 1;
  g.FirstMcb = static_cast<uint16_t>(ArenaEndSegment - paragraphs - 1);
  Write(Mcb{g.FirstMcb}, 'Z', 0, static_cast<uint16_t>(paragraphs));
}

Handler GetVector(uint8_t vector) {
  InterruptPoint();
  Handler handler = GetVectorSlot(vector);
  trace::Service(TraceDevice::Dos, 0x21, 0x35, "get-vector", "vector=%02X -> handler=%s", vector,
                 trace::HandlerName(handler).c_str());
  return handler;
}

void SetVector(uint8_t vector, Handler handler) {
  InterruptPoint();
  SetVectorSlot(vector, handler);
  trace::Service(TraceDevice::Dos, 0x21, 0x25, "set-vector", "vector=%02X handler=%s", vector,
                 trace::HandlerName(handler).c_str());
}

namespace {

// First fit after merging, so neighbouring free blocks count as one. On failure largest holds the
// biggest free block seen; on success it has no meaning.
bool AllocateBlock(uint16_t paragraphs, uint16_t& segment, uint16_t& error, uint16_t& largest) {
  largest = 0;
  if (!MergeFree()) {
    error = ErrorChainDestroyed;
    return false;
  }
  for (Mcb m{g.FirstMcb};; m = m.Next()) {
    if (m.Owner() == 0) {
      if (m.Size() >= paragraphs) {
        if (m.Size() > paragraphs) {
          Mcb rest{static_cast<uint16_t>(m.Segment + paragraphs + 1)};
          // The remainder takes over the old type, so it must be written before m becomes 'M'.
          // Taking 100h from a block of 8000h leaves 7EFFh, one paragraph going to the new header.
          Write(rest, m.Type(), 0, static_cast<uint16_t>(m.Size() - paragraphs - 1));
          m.SetType('M');
          m.SetSize(paragraphs);
        }
        m.SetOwner(ProgramPsp);
        segment = static_cast<uint16_t>(m.Segment + 1);
        return true;
      }
      if (m.Size() > largest) largest = m.Size();
    }
    if (m.Last()) break;
  }
  error = ErrorNotEnoughMemory;
  return false;
}

bool FreeBlock(uint16_t segment, uint16_t& error) {
  for (Mcb m{g.FirstMcb}; m.Valid(); m = m.Next()) {
    // Only the exact segment handed out by an allocation matches; freeing a block twice fails
    // because its owner is already 0.
    if (m.Segment + 1 == segment && m.Owner() != 0) {
      m.SetOwner(0);
      MergeFree();
      return true;
    }
    if (m.Last()) break;
  }
  error = ErrorInvalidBlock;
  return false;
}

}  // namespace

bool Allocate(uint16_t paragraphs, uint16_t& segment, uint16_t& error, uint16_t& largest) {
  InterruptPoint();
  bool ok = AllocateBlock(paragraphs, segment, error, largest);
  if (ok)
    trace::Service(TraceDevice::Dos, 0x21, 0x48, "allocate", "paragraphs=%04X -> segment=%04X", paragraphs, segment);
  else
    trace::Service(TraceDevice::Dos, 0x21, 0x48, "allocate", "paragraphs=%04X -> error=%02X largest=%04X", paragraphs,
                   error, largest);
  return ok;
}

bool Free(uint16_t segment, uint16_t& error) {
  InterruptPoint();
  bool ok = FreeBlock(segment, error);
  if (ok) trace::Service(TraceDevice::Dos, 0x21, 0x49, "free", "segment=%04X", segment);
  else trace::Service(TraceDevice::Dos, 0x21, 0x49, "free", "segment=%04X -> error=%02X", segment, error);
  return ok;
}

// A sum over all free blocks, headers not counted, so a single allocation of this size can still
// fail when the arena is fragmented.
uint32_t FreeParagraphs() {
  uint32_t total = 0;
  for (Mcb m{g.FirstMcb}; m.Valid(); m = m.Next()) {
    if (m.Owner() == 0) total += m.Size();
    if (m.Last()) break;
  }
  return total;
}

uint16_t ArenaStartSegment() { return g.FirstMcb; }

}  // namespace pc::dos
