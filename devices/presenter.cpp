// SPDX-License-Identifier: MIT
#include "devices/presenter.h"

#include <time.h>

#include <bit>

namespace host {

int64_t HostClockNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

void PresentClock::SetPeriod(int64_t period_ns) {
  if (period_ns == period_ns_) return;
  period_ns_ = period_ns;
  next_ns_ = 0;  // the next frame goes out at once and starts the new schedule
}

void PresentClock::Presented(int64_t start_ns, int64_t end_ns) {
  pending_ = false;
  if (period_ns_ <= 0) return;
  int64_t took = end_ns - start_ns;
  // A present that blocked returned right after a refresh of the display.
  if (took > period_ns_ / 4) next_ns_ = end_ns + period_ns_ - period_ns_ / 4;
  else next_ns_ = next_ns_ + period_ns_;
  // Never two presents within half a period (a late present does not pull the next one
  // forward), and no catching up on turns that went by while no frame was waiting.
  if (next_ns_ < end_ns + period_ns_ / 2) next_ns_ = end_ns + period_ns_ / 2;

  bool stalled = took > period_ns_;
  history_ = ((history_ << 1) | (stalled ? 1u : 0u)) & ((1u << StallWindow) - 1);
}

bool PresentClock::Stalled() const { return std::popcount(history_) >= StallLimit; }

}  // namespace host
