// SPDX-License-Identifier: MIT
#pragma once
// The terminal's key decoder on arbitrary bytes, checking what it promises for any input: no
// more keys than bytes, never a zero key word, never more than MaxPending bytes kept waiting,
// nothing left after a flush, and the same keys however the bytes were split into reads (as
// long as nothing was flushed in between). Shared by the libFuzzer target and the tests.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "process/keyboard.h"

namespace terminal_keys_check {

// Empty when every promise held, otherwise what broke. The first byte chooses the split.
inline std::string Check(const uint8_t* data, size_t size) {
  if (size == 0) return "";
  const size_t step = data[0] % 7 + 1;
  ++data;
  --size;
  host::TerminalKeyDecoder whole, pieces;
  std::vector<uint16_t> at_once, in_pieces;
  whole.Feed(data, size, at_once);
  if (whole.Pending() > host::TerminalKeyDecoder::MaxPending) return "more bytes kept waiting than a sequence has";
  whole.Flush(at_once);
  for (size_t at = 0; at < size; at += step) {
    pieces.Feed(data + at, std::min(step, size - at), in_pieces);
    if (pieces.Pending() > host::TerminalKeyDecoder::MaxPending) return "more bytes kept waiting than a sequence has";
  }
  pieces.Flush(in_pieces);
  if (whole.Pending() || pieces.Pending()) return "bytes left after a flush";
  if (at_once.size() > size) return "more keys than bytes";
  for (uint16_t key : at_once)
    if (key == 0) return "a zero key word";
  if (at_once != in_pieces) return "the keys depend on how the bytes were split";
  return "";
}

}  // namespace terminal_keys_check
