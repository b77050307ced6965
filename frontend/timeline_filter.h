// SPDX-License-Identifier: MIT
#pragma once
// --timeline-filter's words: the timeline's lanes (pc/timeline.h) named in a comma-separated list.

#include <string>

#include "pc/timeline.h"

namespace host {

// The lanes as --timeline-filter names them (and the timeline file writes them), in the order
// of pc::TimelineLane.
const char* TimelineLaneName(pc::TimelineLane lane);

// `lanes`: a comma-separated list of lane names, as a bit per lane. False with a one-line
// message when a name is not a lane or the list names none.
bool ParseTimelineFilter(const std::string& lanes, unsigned& mask, std::string& error);

}  // namespace host
