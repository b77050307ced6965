#include "host/trace_file.h"

#include <sstream>

#include "pc/trace.h"

namespace host {

TraceFile::~TraceFile() {
  if (file_) std::fclose(file_);
}

bool TraceFile::ParseFilter(const std::string& devices, unsigned& mask, std::string& error) {
  mask = 0;
  std::stringstream list(devices);
  std::string name;
  while (std::getline(list, name, ',')) {
    pc::TraceDevice device;
    if (!pc::trace::DeviceFromName(name.c_str(), device)) {
      error = "--trace-filter wants device names from pic, pit, dma, dsp, mixer, vga, dac, bios, dos, other "
              "separated by commas, not '" + name + "'";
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

bool TraceFile::Open(const std::string& path, unsigned device_mask, std::string& error) {
  file_ = std::fopen(path.c_str(), "w");
  if (!file_) {
    error = "cannot write '" + path + "'";
    return false;
  }
  path_ = path;
  mask_ = device_mask ? device_mask : ~0u;
  failed_ = std::fputs(pc::trace::TraceFormat, file_) < 0;
  return true;
}

void TraceFile::Line(pc::TraceDevice device, const char* line) {
  if (!file_ || !(mask_ & (1u << static_cast<unsigned>(device)))) return;
  failed_ |= std::fputs(line, file_) < 0 || std::fputc('\n', file_) == EOF;
}

bool TraceFile::Finish() {
  if (!file_) return false;
  failed_ |= std::fclose(file_) != 0;
  file_ = nullptr;
  if (failed_) std::remove(path_.c_str());
  return !failed_;
}

}  // namespace host
