// SPDX-License-Identifier: MIT
#include "sound/driver_state.h"

namespace sound {

namespace {
SbDriverState g;
HookState g_hooks;
}  // namespace

SbDriverState& Driver() { return g; }
HookState& Hooks() { return g_hooks; }

}  // namespace sound
