// SPDX-License-Identifier: MIT
#pragma once
// --trace FILE: the machine's trace (pc/trace.h) written to a text file, the format's
// description at its top, optionally only the lines of some devices (--trace-filter). The file
// holds the run up to wherever it ended, also a run ended by a signal or a closed window.

#include <string>

#include "capture/output_file.h"
#include "pc/sinks.h"

namespace host {

class TraceFile final : public pc::TraceSink {
 public:
  // `device_mask`: the devices whose lines are written (frontend/trace_filter.h), 0 for all.
  // Creates the file and writes the format's description; false with a message when it cannot.
  bool Open(const std::string& path, unsigned device_mask, std::string& error);
  void Line(pc::TraceDevice device, const char* line) override;
  bool Wants(pc::TraceDevice device) const override { return mask_ & (1u << static_cast<unsigned>(device)); }
  // Puts the file in place; false with a message naming it when a write failed (nothing is then
  // put in place).
  bool Finish(std::string& error);

 private:
  OutputFile file_;
  unsigned mask_ = 0;
};

}  // namespace host
