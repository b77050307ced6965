// SPDX-License-Identifier: MIT
#include "process/keyboard.h"

#include <algorithm>
#include <array>

#include "pc/bios.h"
#include "process/cp437.h"
#include "process/terminal.h"

namespace host {

namespace {

constexpr uint8_t Esc = 0x1B;
constexpr uint16_t EscKey = 0x011B;

// Scan codes (ASCII 0) of the keys terminals send as escape sequences.
constexpr uint16_t Up = 0x4800, Down = 0x5000, Left = 0x4B00, Right = 0x4D00, Home = 0x4700, End = 0x4F00,
                   Insert = 0x5200, Delete = 0x5300, PageUp = 0x4900, PageDown = 0x5100;
constexpr uint16_t F1 = 0x3B00, F11 = 0x8500, F12 = 0x8600;
constexpr uint16_t FunctionKey(int n) {
  return n <= 10 ? static_cast<uint16_t>(F1 + ((n - 1) << 8)) : n == 11 ? F11 : F12;
}

// The final letter of "ESC [ x" or "ESC O x"; 0 for none we know.
uint16_t LetterKey(uint8_t letter) {
  switch (letter) {
    case 'A': return Up;
    case 'B': return Down;
    case 'C': return Right;
    case 'D': return Left;
    case 'H': return Home;
    case 'F': return End;
    case 'P': return FunctionKey(1);
    case 'Q': return FunctionKey(2);
    case 'R': return FunctionKey(3);
    case 'S': return FunctionKey(4);
    default: return 0;
  }
}

// The number of "ESC [ n ~"; 0 for none we know.
uint16_t TildeKey(int n) {
  switch (n) {
    case 1:
    case 7: return Home;
    case 2: return Insert;
    case 3: return Delete;
    case 4:
    case 8: return End;
    case 5: return PageUp;
    case 6: return PageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return FunctionKey(n - 10);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return FunctionKey(n - 11);
    case 23:
    case 24: return FunctionKey(n - 12);
    default: return 0;
  }
}

// Code page 437 byte of a character (bytes 80h-FFh only: below, a byte is its own character).
int Cp437Of(uint32_t code_point) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (int b = 0x80; b < 0x100; ++b) {
      std::string_view u = Cp437ToUtf8(static_cast<uint8_t>(b));
      uint32_t c = static_cast<uint8_t>(u[0]) & (u.size() == 2 ? 0x1F : 0x0F);
      for (size_t i = 1; i < u.size(); ++i) c = c << 6 | (static_cast<uint8_t>(u[i]) & 0x3F);
      t[static_cast<size_t>(b)] = c;
    }
    return t;
  }();
  for (int b = 0x80; b < 0x100; ++b)
    if (table[static_cast<size_t>(b)] == code_point) return b;
  return -1;
}

// Bytes after a UTF-8 lead byte; -1 when it leads nothing.
int Continuations(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return -1;
}

}  // namespace

size_t TerminalKeyDecoder::DecodeFirst(const uint8_t* p, size_t size, bool final, uint16_t& key) {
  key = 0;
  const uint8_t first = p[0];
  if (first == Esc) {
    if (size == 1) {
      if (!final) return 0;
      key = EscKey;
      return 1;
    }
    if (p[1] == 'O') {  // SS3: one letter follows
      if (size == 2) {
        if (!final) return 0;
        key = EscKey;
        return 1;
      }
      key = LetterKey(p[2]);
      return 3;  // a letter we do not know is no key
    }
    if (p[1] != '[') {
      key = EscKey;
      return 1;
    }
    // CSI: parameters (30h-3Fh), intermediates (20h-2Fh), one final byte (40h-7Eh).
    size_t limit = std::min(size, MaxPending);
    for (size_t i = 2; i < limit; ++i) {
      if (p[i] >= 0x40 && p[i] <= 0x7E) {
        int n = 0;
        for (size_t j = 2; j < i && p[j] >= '0' && p[j] <= '9'; ++j) n = std::min(n * 10 + (p[j] - '0'), 1000);
        key = p[i] == '~' ? TildeKey(n) : LetterKey(p[i]);
        return i + 1;  // a sequence we do not know is no key
      }
      if (p[i] < 0x20 || p[i] > 0x3F) return i;  // broken off: dropped up to here
    }
    if (!final && size < MaxPending) return 0;
    key = EscKey;  // no sequence after all
    return 1;
  }
  int more = first >= 0x80 ? Continuations(first) : -1;
  if (more > 0) {
    size_t whole = static_cast<size_t>(more) + 1;
    for (size_t i = 1; i < std::min(whole, size); ++i)
      if ((p[i] & 0xC0) != 0x80) return i;  // broken off: dropped
    if (size < whole) return final ? size : 0;
    uint32_t c = first & (0x3F >> more);
    for (size_t i = 1; i < whole; ++i) c = c << 6 | (p[i] & 0x3F);
    int glyph = Cp437Of(c);
    if (glyph >= 0) key = static_cast<uint16_t>(glyph);
    return whole;
  }
  key = KeyWordForByte(first);
  return 1;
}

void TerminalKeyDecoder::Feed(const uint8_t* bytes, size_t count, std::vector<uint16_t>& keys) {
  pending_.insert(pending_.end(), bytes, bytes + count);
  Decode(false, keys);
}

void TerminalKeyDecoder::Flush(std::vector<uint16_t>& keys) { Decode(true, keys); }

void TerminalKeyDecoder::Decode(bool final, std::vector<uint16_t>& keys) {
  size_t used = 0;
  while (used < pending_.size()) {
    uint16_t key;
    size_t n = DecodeFirst(pending_.data() + used, pending_.size() - used, final, key);
    if (n == 0) break;
    if (key) keys.push_back(key);
    used += n;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

Keyboard::Keyboard(std::vector<int64_t> scripted_ns, bool read_stdin, bool has_window)
    : scripted_(std::move(scripted_ns)), read_stdin_(read_stdin), has_window_(has_window) {
  std::sort(scripted_.begin(), scripted_.end());
}

void Keyboard::PollStdin(int64_t now_ns) {
  if (!read_stdin_ || stdin_ended_ || now_ns == last_poll_ns_) return;
  if (ReadTerminal()) last_poll_ns_ = now_ns;  // an idle look may be repeated; one that found bytes may not
}

void Keyboard::PollWhileHeld() {
  if (read_stdin_ && !stdin_ended_) ReadTerminal();
}

bool Keyboard::ReadTerminal() {
  std::vector<uint8_t> bytes;
  std::vector<uint16_t> keys;
  Input input = ReadStdinBytes(bytes, BiosBufferKeys);
  switch (input) {
    case Input::Bytes: decoder_.Feed(bytes.data(), bytes.size(), keys); break;
    case Input::Idle: decoder_.Flush(keys); break;
    case Input::Ended:
      stdin_ended_ = true;
      decoder_.Flush(keys);
      break;
  }
  for (uint16_t key : keys)
    if (!take_ || !take_(key, take_context_)) live_.push_back(key);
  return input == Input::Bytes;
}

bool Keyboard::Next(int64_t now_ns, uint16_t& key) {
  if (next_scripted_ < scripted_.size() && scripted_[next_scripted_] <= now_ns) {
    ++next_scripted_;
    key = ScriptedKey;
    return true;
  }
  if (live_.empty()) PollStdin(now_ns);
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

int64_t Keyboard::NextDueNs() const { return next_scripted_ < scripted_.size() ? scripted_[next_scripted_] : -1; }

bool Keyboard::Exhausted() const {
  return live_.empty() && next_scripted_ >= scripted_.size() && !has_window_ &&
         (!read_stdin_ || (stdin_ended_ && end_of_input_sent_));
}

uint16_t KeyWordForByte(uint8_t byte) {
  // Scan codes of the keys a terminal sends most; the program only tests that a key came.
  switch (byte) {
    case 0: return 0x0300;  // Ctrl+2, the key that types NUL
    case '\r':
    case '\n': return 0x1C0D;
    case ' ': return 0x3920;
    case Esc: return EscKey;
    case 0x7F:
    case 0x08: return 0x0E08;
    case '\t': return 0x0F09;
    default: return byte;
  }
}

}  // namespace host
