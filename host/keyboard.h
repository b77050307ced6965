#pragma once
// The keys the BIOS buffer receives: scripted presses at virtual times (--key-at), keys typed
// in the terminal, and keys from the window.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "pc/sinks.h"

namespace host {

// The key a scripted press sends: the space bar.
constexpr uint16_t ScriptedKey = 0x3920;

class Keyboard final : public pc::KeySource {
 public:
  // `scripted_ns`: virtual times of scripted presses; `read_stdin`: take keys from the terminal;
  // `has_window`: keys can still come from a window even after the terminal's input ended.
  Keyboard(std::vector<int64_t> scripted_ns, bool read_stdin, bool has_window);

  bool Next(int64_t now_ns, uint16_t& key) override;
  int64_t NextDueNs() const override;
  bool Exhausted() const override;

  // A key from the window (BIOS key word).
  void Push(uint16_t key) { live_.push_back(key); }

 private:
  void PollStdin();

  std::vector<int64_t> scripted_;
  size_t next_scripted_ = 0;
  std::deque<uint16_t> live_;
  bool read_stdin_;
  bool stdin_ended_ = false;
  bool end_of_input_sent_ = false;
  bool has_window_;
};

// The BIOS key word (scan code << 8 | ASCII) of a byte typed in the terminal.
uint16_t KeyWordForByte(uint8_t byte);

}  // namespace host
