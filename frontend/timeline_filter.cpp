// SPDX-License-Identifier: MIT
#include "frontend/timeline_filter.h"

#include <iterator>
#include <sstream>

namespace host {

namespace {

// Converts between timeline lanes and their names through one table, where a name's index is both
// the lane's enum value and its bit in the mask.
constexpr const char* LaneNames[] = {"video", "irq", "dma", "dsp", "rows", "scenes", "dac"};
static_assert(std::size(LaneNames) == static_cast<size_t>(pc::TimelineLane::Count));

}  // namespace

const char* TimelineLaneName(pc::TimelineLane lane) { return LaneNames[static_cast<size_t>(lane)]; }

bool ParseTimelineFilter(const std::string& lanes, unsigned& mask, std::string& error) {
  mask = 0;
  std::stringstream list(lanes);
  std::string name;
  // An empty name between two commas matches no lane and is refused, while a single trailing comma
  // yields no further name.
  while (std::getline(list, name, ',')) {
    size_t i = 0;
    while (i < std::size(LaneNames) && name != LaneNames[i]) ++i;
    if (i == std::size(LaneNames)) {
      error =
          "--timeline-filter wants lane names from video, irq, dma, dsp, rows, scenes, dac separated by "
          "commas, not '" +
          name + "'";
      return false;
    }
    // "irq,dma" sets bits 1 and 2, giving 6.
    mask |= 1u << i;
  }
  if (mask == 0) {
    error = "--timeline-filter wants at least one lane name (e.g. irq,dma)";
    return false;
  }
  return true;
}

}  // namespace host
