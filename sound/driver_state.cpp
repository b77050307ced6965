#include "sound/driver_state.h"

namespace sound {

namespace {
SbDriverState g;
}

SbDriverState& Sb() { return g; }

}  // namespace sound
