// SPDX-License-Identifier: MIT
#pragma once
// The implementations of the two transparent operations the frame is made of, one per kind of
// processor: the plain byte loops that state what the operations do, and vector versions of
// them for SSE2, AVX2 and AVX-512BW. Every version leaves the destination exactly as the plain
// loops do, and writes no byte the plain loops leave alone except, where a vector store cannot
// skip single bytes, with the value the byte already holds and only where the plain loops write
// a later byte (so inside the caller's buffer).
//
// The blits use the fastest version the processor runs at the level cpu::Chosen() allows
// (MODE13_CPU), chosen once at the first blit.

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/cpu_level.h"

namespace gfx {

// `height` rows of `width` bytes, source rows `source_stride` apart, over a 320-wide
// destination; a source byte 0 leaves its destination pixel as it was.
using TransparentRowsFn = void (*)(const uint8_t* source, size_t source_stride, uint8_t* destination, size_t width,
                                   size_t height);
// Column x of a 320-wide source, rows 0 to height - 1, over column x of a 320-wide frame from
// row y[x] down, for x = 0 to 319, colour 0 transparent: what BlitMasked(source, destination, x,
// y[x], 1, height, x) does for every column. The opaque pixels land inside the 200 rows.
using TransparentColumnsFn = void (*)(const uint8_t* source, uint8_t* destination, const uint16_t* y, uint16_t height);

struct BlitPath {
  const char* Name;
  cpu::Level Level;     // the instructions it needs
  bool (*Supported)();  // the processor (and the system) runs it
  TransparentRowsFn Rows;
  TransparentColumnsFn Columns;
};

// Every version, the fastest first; the plain loops ("scalar") come last and run everywhere.
std::span<const BlitPath> BlitPaths();
const BlitPath& ScalarBlitPath();
// The fastest supported version of at most `level`.
const BlitPath& FastestBlitPath(cpu::Level level);
// The version the blits use: FastestBlitPath(cpu::Chosen()) until UseBlitPath names another
// (which must be supported); the benchmarks and checks run each version through it.
const BlitPath& ActiveBlitPath();
void UseBlitPath(const BlitPath& path);

}  // namespace gfx
