// SPDX-License-Identifier: MIT
#include "web/page_keys.h"

#include <algorithm>

namespace web {

namespace {
constexpr uint16_t ScriptedKey = 0x3920;  // the space bar, as the command line's --key-at
}

PageKeys::PageKeys(std::vector<int64_t> scripted_ns, bool live) : scripted_(std::move(scripted_ns)), live_(live) {
  // Next and NextDueNs look only at the entry at next_scripted_, so an unsorted early time would
  // wait behind a later one.
  std::sort(scripted_.begin(), scripted_.end());
}

bool PageKeys::Next(int64_t now_ns, uint16_t& key) {
  // One press per call: two equal times take two calls, both ahead of queued page keys.
  if (next_scripted_ < scripted_.size() && scripted_[next_scripted_] <= now_ns) {
    ++next_scripted_;
    key = ScriptedKey;
    return true;
  }
  if (live_keys_.empty()) return false;
  key = live_keys_.front();
  live_keys_.pop_front();
  return true;
}

// Ignores live_keys_; -1 means no scripted press is left.
int64_t PageKeys::NextDueNs() const { return next_scripted_ < scripted_.size() ? scripted_[next_scripted_] : -1; }

bool PageKeys::Exhausted() const { return !live_ && live_keys_.empty() && next_scripted_ >= scripted_.size(); }

}  // namespace web
