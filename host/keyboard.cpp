#include "host/keyboard.h"

#include <algorithm>

#include "host/terminal.h"

namespace host {

Keyboard::Keyboard(std::vector<int64_t> scripted_ns, bool read_stdin, bool has_window)
    : scripted_(std::move(scripted_ns)), read_stdin_(read_stdin), has_window_(has_window) {
  std::sort(scripted_.begin(), scripted_.end());
}

void Keyboard::PollStdin() {
  if (!read_stdin_ || stdin_ended_) return;
  std::vector<uint8_t> bytes;
  if (!ReadStdinBytes(bytes)) stdin_ended_ = true;
  for (uint8_t b : bytes) live_.push_back(KeyWordForByte(b));
}

bool Keyboard::Next(int64_t now_ns, uint16_t& key) {
  if (next_scripted_ < scripted_.size() && scripted_[next_scripted_] <= now_ns) {
    ++next_scripted_;
    key = ScriptedKey;
    return true;
  }
  if (live_.empty()) PollStdin();
  if (live_.empty()) return false;
  key = live_.front();
  live_.pop_front();
  return true;
}

int64_t Keyboard::NextDueNs() const {
  return next_scripted_ < scripted_.size() ? scripted_[next_scripted_] : -1;
}

bool Keyboard::Exhausted() const {
  return live_.empty() && next_scripted_ >= scripted_.size() && !has_window_ && (!read_stdin_ || stdin_ended_);
}

uint16_t KeyWordForByte(uint8_t byte) {
  // Scan codes of the keys a terminal sends most; the program only tests that a key came.
  switch (byte) {
    case '\r':
    case '\n':
      return 0x1C0D;
    case ' ':
      return 0x3920;
    case 0x1B:
      return 0x011B;
    case 0x7F:
    case 0x08:
      return 0x0E08;
    case '\t':
      return 0x0F09;
    default:
      return byte;
  }
}

}  // namespace host
