#pragma once
// Runs the whole program once with the back-ends the options choose; returns the exit code.

#include "host/options.h"

namespace host {

int Run(const Options& options);

}  // namespace host
