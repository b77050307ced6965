// SPDX-License-Identifier: MIT
#include "capture/trace_file.h"

#include <cstring>

#include "pc/trace.h"

namespace host {

// Writes trace lines as text: Open comes first, putting the format's description on top and
// turning mask 0 into all ones, and Line ignores its device, leaving the choice to Wants.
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
