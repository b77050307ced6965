// SPDX-License-Identifier: MIT
#pragma once
// Runs the whole program once with the back-ends the options choose; returns the exit code.

#include <string>

#include "frontend/options.h"

namespace host {

int Run(const Options& options);

// --list-audio-devices: the sound devices' names, one a line, into `list`; a notice for standard
// error when there are none, or the reason (and 2) when sound cannot start.
int ListAudioDevices(std::string& list, std::string& notice);

}  // namespace host
