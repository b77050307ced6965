// SPDX-License-Identifier: MIT
#pragma once
// The command-line parser on an argument vector given as NUL-separated words, checking what it
// promises for any words at all: a refusal always says why, and an accepted line never leaves a
// value outside its documented range. Shared by the libFuzzer target and by the test that
// replays the fixtures it found.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/options.h"
#include "pc/sinks.h"

namespace options_check {

// Empty when every promise held, otherwise what broke.
inline std::string Parse(const uint8_t* data, size_t size) {
  std::vector<std::string> words{"mode13"};
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  words.push_back(word);
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  host::Options options;
  std::string error;
  bool ok = host::ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
  if (!ok) return error.empty() ? "refused without a message" : "";
  if (options.MemoryKiB < 1 || options.MemoryKiB > 630) return "--memory out of range";
  if (options.CardPort < 0x200 || options.CardPort > 0x280 || options.CardPort % 0x10)
    return "--card-port out of range";
  const uint8_t irq = options.CardIrq;
  if (irq != 2 && irq != 3 && irq != 5 && irq != 7 && irq != 10) return "--card-irq out of range";
  const std::string& card = options.Card;
  if (card != "sb16" && card != "pro" && card != "sb2" && card != "sb1" && card != "none") return "--card unknown";
  for (double s : options.KeyAtSeconds)
    if (!(s >= 0 && s <= 1e7)) return "--key-at out of range";
  for (const host::Options::Screenshot& shot : options.PngAt)
    if (!(shot.Seconds >= 0 && shot.Seconds <= 1e7) || shot.Directory.empty()) return "--png-at out of range";
  if (options.RecordWidth % 2 || options.RecordHeight % 2 || options.RecordWidth > 7680 || options.RecordHeight > 4320)
    return "--record-size out of range";
  if (options.TraceDevices >> static_cast<unsigned>(pc::TraceDevice::Count)) return "--trace-filter beyond the devices";
  if (options.TraceDevices != 0 && options.TracePath.empty()) return "--trace-filter without --trace";
  return "";
}

}  // namespace options_check
