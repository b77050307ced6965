// SPDX-License-Identifier: MIT
#pragma once
// --trace-filter's words: the trace's devices (pc/trace.h) named in a comma-separated list.

#include <string>

namespace host {

// `devices`: a comma-separated list of device names, as a bit per device. False with a one-line
// message when a name is not a device or the list names none.
bool ParseTraceFilter(const std::string& devices, unsigned& mask, std::string& error);

}  // namespace host
