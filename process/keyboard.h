// SPDX-License-Identifier: MIT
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
// The keys the BIOS buffer holds: at most this many bytes are read from the terminal at one
// look, the most that could be kept; a flood beyond that is dropped as the full buffer drops it.
constexpr size_t BiosBufferKeys = 15;

// Bytes typed in a terminal to BIOS key words (scan code << 8 | ASCII): one key for a byte, for a
// UTF-8 character (its code page 437 glyph, when it has one) and for an escape sequence (the
// cursor keys, Home, End, Insert, Delete, Page Up and Down, F1 to F12). A sequence cut short
// at the end of what was read waits for the rest; Flush ends it (a lone Esc is the Esc key).
class TerminalKeyDecoder {
 public:
  // The longest sequence waited for; anything longer is taken apart.
  static constexpr size_t MaxPending = 8;

  void Feed(const uint8_t* bytes, size_t count, std::vector<uint16_t>& keys);
  // Nothing more is coming for now: what waits is taken as it stands.
  void Flush(std::vector<uint16_t>& keys);
  size_t Pending() const { return pending_.size(); }

 private:
  // How many of the `size` bytes at `p` make the first key (0 when they are the start of one
  // cut short and more may come); `key` is 0 when they make none (a sequence we do not know).
  static size_t DecodeFirst(const uint8_t* p, size_t size, bool final, uint16_t& key);
  void Decode(bool final, std::vector<uint16_t>& keys);

  std::vector<uint8_t> pending_;
};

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

  // Keys typed in the terminal that the host takes for itself: `take` sees each one first and
  // returns true for one it took, which never reaches the BIOS.
  using HostKeyFilter = bool (*)(uint16_t key, void* context);
  void SetHostKeys(HostKeyFilter take, void* context) {
    take_ = take;
    take_context_ = context;
  }
  // A look at the terminal while the machine is held (it asks for no keys then): the host's keys
  // are taken, the others wait for the BIOS.
  void PollWhileHeld();

 private:
  // One look at standard input for a moment of virtual time: the BIOS asks again and again
  // while keys keep coming, so a second look at the same moment would never end under a flood.
  void PollStdin(int64_t now_ns);
  // Reads and decodes what the terminal has; true when it had bytes.
  bool ReadTerminal();

  std::vector<int64_t> scripted_;
  size_t next_scripted_ = 0;
  std::deque<uint16_t> live_;
  TerminalKeyDecoder decoder_;
  bool read_stdin_;
  int64_t last_poll_ns_ = -1;
  bool stdin_ended_ = false;
  bool end_of_input_sent_ = false;
  bool has_window_;
  HostKeyFilter take_ = nullptr;
  void* take_context_ = nullptr;
};

// The BIOS key word (scan code << 8 | ASCII) of a byte typed in the terminal.
uint16_t KeyWordForByte(uint8_t byte);

}  // namespace host
