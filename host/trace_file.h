#pragma once
// --trace FILE: the machine's trace (pc/trace.h) written to a text file, the format's
// description at its top, optionally only the lines of some devices (--trace-filter).

#include <cstdio>
#include <string>

#include "pc/sinks.h"

namespace host {

class TraceFile final : public pc::TraceSink {
 public:
  TraceFile() = default;
  ~TraceFile() override;
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // `devices`: a comma-separated list of device names, as a bit per device. False with a
  // one-line message when a name is not a device or the list names none.
  static bool ParseFilter(const std::string& devices, unsigned& mask, std::string& error);

  // Creates the file and writes the format's description; false with a message when it cannot.
  bool Open(const std::string& path, unsigned device_mask, std::string& error);
  void Line(pc::TraceDevice device, const char* line) override;
  // Closes the file; false when a write failed (the file is then removed).
  bool Finish();

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  unsigned mask_ = 0;
  bool failed_ = false;
};

}  // namespace host
