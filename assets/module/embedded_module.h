// SPDX-License-Identifier: MIT
#pragma once
// The built-in module: "thirteen nights", a 31-sample, four-channel "M.K." module written by
// tools/compose/compose.py from its score. The build compiles intro.mod, next to this file,
// into the array, and stops when the file's size is not EmbeddedModuleSize or its tag at byte
// 1080 is not "M.K.".

#include <cstdint>

namespace assets {

constexpr uint16_t EmbeddedModuleSize = 64214;
extern const uint8_t EmbeddedModule[EmbeddedModuleSize];

}  // namespace assets
