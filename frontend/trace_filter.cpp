// SPDX-License-Identifier: MIT
#include "frontend/trace_filter.h"

#include <sstream>

#include "common/quoted.h"
#include "pc/trace.h"

namespace host {

// Turns a comma-separated device list into a bit mask, with DeviceFromName supplying each bit's
// number. Repeated names set the same bit, an empty list is refused, and an unknown name stops
// parsing with the earlier bits still in `mask`.
bool ParseTraceFilter(const std::string& devices, unsigned& mask, std::string& error) {
  mask = 0;
  std::stringstream list(devices);
  std::string name;
  while (std::getline(list, name, ',')) {
    pc::TraceDevice device;
    if (!pc::trace::DeviceFromName(name.c_str(), device)) {
      error =
          "--trace-filter wants device names from pic, pit, dma, dsp, mixer, vga, dac, bios, dos, other "
          "separated by commas, not " +
          Quoted(name);
      return false;
    }
    mask |= 1u << static_cast<unsigned>(device);
  }
  if (mask == 0) {
    error = "--trace-filter wants at least one device name (e.g. dsp,mixer)";
    return false;
  }
  return true;
}

}  // namespace host
