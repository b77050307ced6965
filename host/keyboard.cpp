#include "host/keyboard.h"

#include <algorithm>

#include "host/terminal.h"
#include "pc/bios.h"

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
  if (live_.empty()) {
    // Once standard input has ended, with no window and no scripted key left, nothing can press
    // a key any more: the end of input counts as one last Enter (as it does for the BIOS's
    // waiting read), so that a show left without input still ends.
    if (!stdin_ended_ || has_window_ || end_of_input_sent_ || next_scripted_ < scripted_.size()) return false;
    end_of_input_sent_ = true;
    key = pc::bios::EndOfInputKey;
    return true;
  }
  key = live_.front();
  live_.pop_front();
  return true;
}

int64_t Keyboard::NextDueNs() const {
  return next_scripted_ < scripted_.size() ? scripted_[next_scripted_] : -1;
}

bool Keyboard::Exhausted() const {
  return live_.empty() && next_scripted_ >= scripted_.size() && !has_window_ &&
         (!read_stdin_ || (stdin_ended_ && end_of_input_sent_));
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
