// SPDX-License-Identifier: MIT
#include "pc/address_space.h"

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "pc/vga.h"

namespace pc {

namespace {
// One MiB plus the 64 KiB a segment:offset pair can reach above it (FFFF:FFFF), so that a far
// pointer near the top never indexes outside the array even before it wraps.
constexpr size_t MappedBytes = AddressSpaceBytes + 0x10000;

// Zero pages from the system, given only as they are first touched: a run that never boots
// the machine (--version, --help, a bad option) pays nothing for them. Kept for the process's
// life.
uint8_t* MapZeroed() {
#if defined(__linux__)
  void* p = mmap(nullptr, MappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
#else
  void* p = std::calloc(MappedBytes, 1);
  if (p == nullptr) throw std::bad_alloc();
#endif
  return static_cast<uint8_t*>(p);
}

uint8_t* const g_memory = MapZeroed();
}  // namespace

uint8_t* Memory() { return g_memory; }

void MemoryWritten(FarPtr p, uint32_t n) {
  uint32_t start = p.Linear();
  uint32_t video = uint32_t{VideoSegment} * 16u;
  if (start < video + 0x10000 && start + n > video) vga::VideoMemoryWritten();
}

}  // namespace pc
