// SPDX-License-Identifier: MIT
#pragma once
// The DOS services the program uses: interrupt vectors (21h functions 35h and 25h) and
// conventional memory (48h allocate, 49h free) from an arena of memory control blocks.
//
// An MCB is the paragraph just before its block: byte 0 'M' (or 'Z' for the last), word 1
// the owner's PSP (0 = free), word 3 the size in paragraphs. Allocation is first fit and
// does not clear memory. The program's own image and stack sit below the arena.

#include <cstdint>

#include "pc/machine.h"

namespace pc::dos {

constexpr uint16_t ProgramPsp = 0x0800;  // owner of every block the program takes
constexpr uint16_t ArenaEndSegment = 0xA000;
constexpr uint16_t ErrorChainDestroyed = 7;
constexpr uint16_t ErrorNotEnoughMemory = 8;
constexpr uint16_t ErrorInvalidBlock = 9;

void Boot(uint32_t free_kib);

// 35h and 25h.
Handler GetVector(uint8_t vector);
void SetVector(uint8_t vector, Handler handler);

// 48h: on success returns true and the block's segment; on failure false, the error code
// and the largest free block in paragraphs.
bool Allocate(uint16_t paragraphs, uint16_t& segment, uint16_t& error, uint16_t& largest);
// 49h: false with error 9 when the segment is not an allocated block.
bool Free(uint16_t segment, uint16_t& error);

// Free paragraphs in the arena (sum of free blocks), for tests and the soak.
uint32_t FreeParagraphs();
// First segment of the arena (its first MCB).
uint16_t ArenaStartSegment();

}  // namespace pc::dos
