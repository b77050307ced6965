/*
 * Builds a device bit mask from a comma-separated list and writes trace text through file_: Open
 * puts the format's description first, Line appends the text and a newline, and Finish commits the
 * file.
 */
#include "host/trace_file.h"

#include <cstring>
#include <sstream>

#include "host/quoted.h"
#include "pc/trace.h"

namespace host {

bool TraceFile::ParseFilter(const std::string& devices, unsigned& mask, std::string& error) {
  mask = 0;
  std::stringstream list(devices);
  std::string name;
  while (std::getline(list, name, ',')) {
    pc::TraceDevice device;
    if (!pc::trace::DeviceFromName(name.c_str(), device)) {
      error = "--trace-filter wants device names from pic, pit, dma, dsp, mixer, vga, dac, bios, dos, other "
              "separated by commas, not " + Quoted(name);
      // mask keeps the bits of the names before the bad one, so it means something only when the
      // result is true.
      return false;
    }
    mask |= 1u << static_cast<unsigned>(device);
  }
  // An empty list gives the loop no name at all and ends here.
  if (mask == 0) {
    error = "--trace-filter wants at least one device name (e.g. dsp,mixer)";
    return false;
  }
  return true;
}

bool TraceFile::Open(const std::string& path, unsigned device_mask, std::string& error) {
  if (!file_.Open(path, error)) return false;
  mask_ = device_mask ? device_mask : ~0u;
  file_.Write(pc::trace::TraceFormat, std::strlen(pc::trace::TraceFormat));
  return true;
}

void TraceFile::Line(pc::TraceDevice, const char* line) {
  file_.Write(line, std::strlen(line));
  file_.Write("\n", 1);
}

bool TraceFile::Finish(std::string& error) { return file_.Commit(error); }

}  // namespace host
