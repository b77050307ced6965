// The command-line parser on arbitrary argument vectors: NUL-separated words.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
  // A refusal always says why; an acceptance never leaves a value outside its documented range.
  if (!ok && error.empty()) __builtin_trap();
  if (ok && (options.MemoryKiB < 1 || options.MemoryKiB > 630)) __builtin_trap();
  if (ok && (options.CardPort < 0x200 || options.CardPort > 0x280 || options.CardPort % 0x10)) __builtin_trap();
  return 0;
}
