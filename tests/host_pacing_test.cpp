// SPDX-License-Identifier: MIT
// Real time: the machine paced to the host's clock, and the host's own deadlines kept while the
// machine sleeps.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "devices/presenter.h"
#include "pc/machine.h"
#include "realtime_machine.h"

namespace {

using host::HostClockNs;
constexpr int64_t Ms = 1'000'000;

// A program is a plain function: its settings and findings live here.
// The machine's origin on the host clock lies between the readings before and after its boot
// (far apart when the test is descheduled in between): each bound is checked against the
// reading that makes it the easier to meet, so that the test's own delay never fails it.
struct PaceProbe {
  int64_t BeforeBootHostNs = 0;
  int64_t AfterBootHostNs = 0;
  int64_t StallNs = 0;            // the host holds the program this long, a fifth of the way in
  int64_t MaxLeadNs = INT64_MIN;  // of the show ahead of the wall clock since before the boot
  // The least the show ran behind the wall clock after the stall, since before and since after
  // the boot.
  int64_t MinLagSinceBeforeNs = INT64_MAX;
  int64_t MinLagSinceAfterNs = INT64_MAX;
};
PaceProbe g_probe;

// Half a second of show in 100 delay loops.
void HalfASecondOfSteps() {
  for (int i = 0; i < 100; ++i) {
    if (i == 20 && g_probe.StallNs > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(g_probe.StallNs));
    pc::BusyWait(5 * Ms);
    const int64_t now = pc::NowNs(), host = HostClockNs();
    g_probe.MaxLeadNs = std::max(g_probe.MaxLeadNs, now - (host - g_probe.BeforeBootHostNs));
    if (i >= 40) {
      g_probe.MinLagSinceBeforeNs = std::min(g_probe.MinLagSinceBeforeNs, host - g_probe.BeforeBootHostNs - now);
      g_probe.MinLagSinceAfterNs = std::min(g_probe.MinLagSinceAfterNs, host - g_probe.AfterBootHostNs - now);
    }
  }
}

struct PaceCase {
  const char* What;
  int64_t StallNs;
  int64_t MinElapsedNs;
  // Bounds of the least lag of the show behind the wall clock over the last three fifths: a
  // stall made up leaves none; one written off leaves the stall. (The least of many, so that a
  // loaded machine's moments of delay do not count.)
  int64_t MinLagNs;
  int64_t MaxLagNs;
};

class Pacing : public ::testing::TestWithParam<PaceCase> {};

// Virtual time never runs ahead of the host clock by more than about a millisecond; time the
// host took from the program is made up, so the show stays on the wall clock; a stall longer
// than a quarter second is written off instead of raced through. Only lower bounds are put on
// the time taken: a loaded machine may take longer.
TEST_P(Pacing, KeepsTheShowOnTheWallClock) {
  const PaceCase& c = GetParam();
  g_probe = PaceProbe{};
  g_probe.StallNs = c.StallNs;
  g_probe.BeforeBootHostNs = HostClockNs();
  realtime_machine::BootRealTime();
  g_probe.AfterBootHostNs = HostClockNs();
  pc::RunProgram(HalfASecondOfSteps);
  int64_t elapsed = HostClockNs() - g_probe.BeforeBootHostNs;
  EXPECT_LE(g_probe.MaxLeadNs, 1'500'000) << c.What;
  EXPECT_GE(elapsed, c.MinElapsedNs) << c.What;
  EXPECT_GE(g_probe.MinLagSinceBeforeNs, c.MinLagNs) << c.What;
  EXPECT_LE(g_probe.MinLagSinceAfterNs, c.MaxLagNs) << c.What;
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, Pacing,
    ::testing::Values(PaceCase{"no stall", 0, 499 * Ms, INT64_MIN, 50 * Ms},
                      // Without catching up the show would stay 200 ms late.
                      PaceCase{"a stall of 200 ms is made up", 200 * Ms, 499 * Ms, INT64_MIN, 50 * Ms},
                      // 100 ms of show, 400 ms held, then the remaining 400 ms of show; racing
                      // through would leave no lag and take about 500 ms, writing off more than
                      // the stall more lag. (The elapsed bound leaves room for the show's
                      // permitted lead and the moment the stall is noticed.)
                      PaceCase{"a stall of 400 ms is written off", 400 * Ms, 850 * Ms, 300 * Ms, 650 * Ms}),
    [](const ::testing::TestParamInfo<PaceCase>& p) {
      return std::string(p.param.StallNs == 0 ? "NoStall" : p.param.StallNs < 250 * Ms ? "ShortStall" : "LongStall");
    });

// How long this thread has waited, ready to run, for a processor (the kernel's schedstat): the
// part of a late turn that a loaded machine's scheduler took, not the machine's sleep.
int64_t ReadyWaitNs() {
  std::ifstream stat("/proc/thread-self/schedstat");
  int64_t on_cpu = 0, waiting = 0;
  stat >> on_cpu >> waiting;
  return waiting;
}

// The host's own deadlines, every 5 ms, are kept while the machine sleeps; deadlines the host
// is already behind on are kept at once, and the rest on time. A turn is late when it came more
// than 2 ms after its deadline beyond the time the thread waited, ready, since the pump last
// found itself on time.
class TickingPump final : public pc::HostPump {
 public:
  TickingPump(int64_t first_ns, int64_t boot_ns) : next_ns_(first_ns), boot_ns_(boot_ns) {}
  void Pump(int64_t) override {
    const int64_t now = HostClockNs(), waited = ReadyWaitNs();
    excused_ += waited - waited_;
    waited_ = waited;
    if (now < next_ns_) {
      excused_ = 0;
      return;
    }
    ++turns_;
    if (next_ns_ >= boot_ns_ && now - next_ns_ - excused_ > 2 * Ms) ++late_;
    next_ns_ += 5 * Ms;
  }
  int64_t WakeHostNs() const override { return next_ns_; }
  int turns_ = 0;
  int late_ = 0;  // of the deadlines after the boot

 private:
  int64_t next_ns_;
  const int64_t boot_ns_;
  int64_t waited_ = ReadyWaitNs();
  int64_t excused_ = 0;
};

void ATenthOfASecond() { pc::BusyWait(100 * Ms); }

TEST(PacingHost, IsWokenForItsDeadlinesWhileTheMachineSleeps) {
  struct Case {
    const char* What;
    int64_t FirstNs;  // the host's first deadline, from the boot
    int MinTurns;     // of the deadlines up to the end of the tenth of a second, less two
  };
  for (const Case& c : {Case{"on its schedule", 5 * Ms, 18}, Case{"50 ms behind its schedule", -50 * Ms, 28}}) {
    SCOPED_TRACE(c.What);
    const int64_t boot = HostClockNs();
    TickingPump pump(boot + c.FirstNs, boot);
    realtime_machine::BootRealTime(&pump);
    pc::RunProgram(ATenthOfASecond);
    EXPECT_GE(pump.turns_, c.MinTurns);
    // Most on time (a wake-up may be slow now and then; a machine that slept through them, or
    // that kept only one deadline each time it woke, would have come for all late, or for few).
    EXPECT_LE(pump.late_, pump.turns_ / 2);
  }
}

}  // namespace
