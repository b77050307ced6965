#include "pc/address_space.h"

#include <memory>

#include "pc/vga.h"

namespace pc {

namespace {
// One MiB plus the 64 KiB a segment:offset pair can reach above it (FFFF:FFFF), so that a far
// pointer near the top never indexes outside the array even before it wraps.
std::unique_ptr<uint8_t[]> g_memory(new uint8_t[AddressSpaceBytes + 0x10000]());
}  // namespace

uint8_t* Memory() { return g_memory.get(); }

void MemoryWritten(FarPtr p, uint32_t n) {
  uint32_t start = p.Linear();
  uint32_t video = uint32_t{VideoSegment} * 16u;
  if (start < video + 0x10000 && start + n > video) vga::VideoMemoryWritten();
}

}  // namespace pc
