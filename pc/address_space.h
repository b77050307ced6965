// SPDX-License-Identifier: MIT
#pragma once
// The real-mode address space of the simulated PC: one MiB of bytes addressed by
// segment:offset far pointers (linear address = segment x 16 + offset).

#include <cstdint>

namespace pc {

struct FarPtr {
  uint16_t Segment = 0;
  uint16_t Offset = 0;

  bool IsNil() const { return Segment == 0 && Offset == 0; }
  uint32_t Linear() const { return uint32_t{Segment} * 16u + Offset; }
  bool operator==(const FarPtr&) const = default;
};

constexpr uint32_t AddressSpaceBytes = 1u << 20;
constexpr uint16_t VideoSegment = 0xA000;     // mode 13h frame, 64,000 bytes
constexpr uint16_t TextSegment = 0xB800;      // 80 x 25 colour text, char/attribute words
constexpr uint16_t BiosDataSegment = 0x0040;  // BIOS data area

// The whole address space (AddressSpaceBytes long). The program reaches its blocks through
// Ptr(); devices (DMA, VGA) read it directly.
uint8_t* Memory();

// Host pointer to the byte at a far pointer. Callers keep their accesses inside their block.
inline uint8_t* Ptr(FarPtr p) { return Memory() + (p.Linear() & (AddressSpaceBytes - 1)); }

// Tells the machine that n bytes from p were written by a block move, so that memory-mapped
// devices (video memory) can notice. Plain computation on program buffers needs no call.
void MemoryWritten(FarPtr p, uint32_t n);

}  // namespace pc
