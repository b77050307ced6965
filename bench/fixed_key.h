// SPDX-License-Identifier: MIT
#pragma once
// The key of the golden run: the space bar at 60 s of virtual time, as --key-at 60.

#include <cstdint>

#include "pc/sinks.h"

namespace bench {

constexpr int64_t KeyAtNs = 60'000'000'000;  // as --key-at 60

// Keys at fixed virtual times (the main scene's key, then the end screen's read).
class FixedKey final : public pc::KeySource {
 public:
  bool Next(int64_t now_ns, uint16_t& key) override {
    if (sent_ || now_ns < KeyAtNs) return false;
    sent_ = true;
    key = 0x3920;
    return true;
  }
  int64_t NextDueNs() const override { return sent_ ? -1 : KeyAtNs; }
  bool Exhausted() const override { return sent_; }

 private:
  bool sent_ = false;
};

}  // namespace bench
