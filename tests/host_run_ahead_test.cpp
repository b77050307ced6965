// SPDX-License-Identifier: MIT
// A host that presents at its display's refresh lets the machine run ahead to its next present
// in one go (one wake-up per refresh, not one per event of the machine): virtual time leads the
// host clock by up to that present, never by more than 20 ms, and the show still keeps the
// host's time.

#include <gtest/gtest.h>

#include <algorithm>

#include "devices/presenter.h"
#include "pc/machine.h"
#include "realtime_machine.h"

namespace {

using host::HostClockNs;
constexpr int64_t Ms = 1'000'000;

// Presents every `period` ns of host time. Between presents it notes how far the machine leads
// the host clock (at a present the machine may be waiting inside its sleep for the host).
// The machine's origin on the host clock lies between the readings before and after its boot
// (far apart when the test is descheduled in between): the lead is noted against each, and each
// bound checked against the one that makes it the easier to meet, so that the test's own delay
// never fails it.
class RefreshingPump final : public pc::HostPump {
 public:
  RefreshingPump(int64_t before_boot_ns, int64_t period_ns)
      : before_boot_ns_(before_boot_ns), period_ns_(period_ns), next_ns_(before_boot_ns + period_ns) {}
  void Booted(int64_t after_boot_ns) { after_boot_ns_ = after_boot_ns; }
  void Pump(int64_t now_ns) override {
    const int64_t host = HostClockNs();
    if (host < next_ns_) {
      most_lead_since_before_ = std::max(most_lead_since_before_, before_boot_ns_ + now_ns - host);
      most_lead_since_after_ = std::max(most_lead_since_after_, after_boot_ns_ + now_ns - host);
      over_ = std::max(over_, before_boot_ns_ + now_ns - std::max(next_ns_, host + Ms));
    }
    while (next_ns_ <= host) next_ns_ += period_ns_;
  }
  int64_t WakeHostNs() const override { return next_ns_; }
  int64_t RunAheadHostNs() const override { return next_ns_; }
  int64_t most_lead_since_before_ = INT64_MIN;
  int64_t most_lead_since_after_ = INT64_MIN;
  int64_t over_ = INT64_MIN;  // the most virtual time went past the next present (or 1 ms)

 private:
  int64_t before_boot_ns_, after_boot_ns_ = 0, period_ns_, next_ns_;
};

void AQuarterSecond() { pc::BusyWait(250 * Ms); }

TEST(RunAhead, TheMachineRunsToTheNextPresentAndNoFurther) {
  struct Case {
    int64_t PeriodNs, MostLeadNs;  // the most the machine may lead
  };
  for (const Case& c : {Case{10 * Ms, 10 * Ms}, Case{50 * Ms, 20 * Ms}}) {
    SCOPED_TRACE(testing::Message() << "presents every " << c.PeriodNs / Ms << " ms");
    const int64_t start = HostClockNs();
    RefreshingPump pump(start, c.PeriodNs);
    realtime_machine::BootRealTime(&pump);
    pump.Booted(HostClockNs());
    pc::RunProgram(AQuarterSecond);
    const int64_t wall = HostClockNs() - start;
    // It ran ahead beyond the 1 ms every host allows (a machine that is fast enough to lead at
    // all gets far ahead at once: a busy wait costs little).
    EXPECT_GT(pump.most_lead_since_after_, 3 * Ms);
    // Never beyond the next present nor beyond the cap.
    EXPECT_LE(pump.over_, 1 * Ms);
    EXPECT_LE(pump.most_lead_since_before_, c.MostLeadNs + 1 * Ms);
    // The show keeps the host's time: a quarter second takes that less the lead at the end.
    EXPECT_GE(wall, 250 * Ms - c.MostLeadNs - 1 * Ms);
  }
}

}  // namespace
