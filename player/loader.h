// SPDX-License-Identifier: MIT
#pragma once
// The module loader: parses a module of the 31-sample layout (tags "M.K.", "FLT4", "8CHN") or
// of the older 15-sample layout from memory into the player's tables, with every pattern and
// every sample copied into blocks of the memory manager.

#include <cstdint>

#include "player/state.h"

namespace player {

// Sets up the player's module source on `bytes` with read offset 0. A source without bytes
// reports an input error.
void OpenSource(const uint8_t* bytes, uint16_t size);

// The source's two primitives. Seek sets the read offset; Read copies n bytes from it and
// advances it by n. A read that would pass the end copies nothing, raises InputError and
// returns false.
void Seek(ModuleSource& source, uint16_t offset);
bool Read(ModuleSource& source, void* destination, uint16_t n);

// Loads the module of the player's source. False when the source reports an input error, or
// when the module does not hold together (a field, pattern or sample beyond its end, no
// pattern, a length or loop of 32,768 words or more); nothing is allocated then. On success the
// row counter and order position are 0 and the mixdown follows the driver's Stereo setting.
bool LoadModule();

}  // namespace player
