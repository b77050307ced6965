// SPDX-License-Identifier: MIT
#pragma once
// The keys of the web page for the BIOS buffer: scripted presses at virtual times (?key-at,
// the golden run's key at 60 s) and keys from the page (the keyboard, a touch).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "pc/sinks.h"

namespace web {

class PageKeys final : public pc::KeySource {
 public:
  // `live`: the page can still send keys; without it (the golden run) a waiting read after the
  // last scripted press gets the end of input.
  PageKeys(std::vector<int64_t> scripted_ns, bool live);

  bool Next(int64_t now_ns, uint16_t& key) override;
  int64_t NextDueNs() const override;
  bool Exhausted() const override;

  // A key from the page (BIOS key word).
  void Push(uint16_t key) { live_keys_.push_back(key); }

 private:
  std::vector<int64_t> scripted_;
  size_t next_scripted_ = 0;
  std::deque<uint16_t> live_keys_;
  bool live_;
};

}  // namespace web
