// SPDX-License-Identifier: MIT
// The frame clock: the hook on vector 8 and its chain, the latch of TickFlag, the timer rates.

#include <gtest/gtest.h>

#include <vector>

#include "clock/frame_clock.h"
#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/pit.h"
#include "pc/ports.h"

namespace {

int g_chained = 0;
// Stands for the handler found on vector 8: counts, then lets the BIOS count and acknowledge.
void ChainedHandler() {
  ++g_chained;
  pc::bios::TimerHandler();
}

class FrameClock : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::Boot(pc::MachineConfig{});
    g_chained = 0;
    pc::dos::SetVector(0x08, ChainedHandler);
    frameclock::Init();
  }
  static int64_t TickPeriodNs() { return 1'000'000'000LL * frameclock::FrameDivisor / pc::pit::InputClockHz; }
};

TEST_F(FrameClock, InstallSavesTheVectorAndRemovePutsItBack) {
  std::vector<pc::PortAccess> log;
  pc::RecordPorts(&log);
  frameclock::InstallFrameClock();
  pc::RecordPorts(nullptr);
  EXPECT_TRUE(log.empty()) << "installing touches no port (and so not the timer's rate)";
  EXPECT_EQ(pc::dos::GetVector(0x08), frameclock::FrameClockTick);
  EXPECT_EQ(frameclock::Current().SavedHandler, ChainedHandler);

  // The flag survives removing and installing again.
  while (frameclock::Current().TickFlag == 0) pc::Halt();
  frameclock::RemoveFrameClock();
  EXPECT_EQ(pc::dos::GetVector(0x08), ChainedHandler);
  frameclock::InstallFrameClock();
  EXPECT_EQ(frameclock::Current().TickFlag, 1);
}

TEST_F(FrameClock, EveryTickReachesTheSavedHandler) {
  frameclock::InstallFrameClock();
  frameclock::SetTickRate(frameclock::FrameRate);
  uint64_t ticks = pc::pit::TickCount();
  int chained = g_chained;
  for (int frame = 0; frame < 100; ++frame) {
    frameclock::WaitFrameTick();
    pc::BusyWait(TickPeriodNs() * 3 / 2);  // a slow frame: another tick comes meanwhile
  }
  EXPECT_GE(pc::pit::TickCount() - ticks, 150u);
  EXPECT_EQ(static_cast<uint64_t>(g_chained - chained), pc::pit::TickCount() - ticks);
  EXPECT_EQ(pc::bios::TimeOfDayTicks(), static_cast<uint32_t>(g_chained));
}

TEST_F(FrameClock, TheFlagIsALatch) {
  frameclock::InstallFrameClock();
  frameclock::SetTickRate(frameclock::FrameRate);
  frameclock::WaitFrameTick();

  // A frame longer than three ticks: the next wait returns at once, and the ticks are not made up.
  pc::BusyWait(TickPeriodNs() * 3 + TickPeriodNs() / 2);
  int64_t before = pc::NowNs();
  frameclock::WaitFrameTick();
  EXPECT_EQ(pc::NowNs(), before);
  EXPECT_EQ(frameclock::Current().TickFlag, 0);

  // Then one return per tick, never faster.
  for (int i = 0; i < 5; ++i) {
    uint64_t ticks = pc::pit::TickCount();
    frameclock::WaitFrameTick();
    EXPECT_EQ(pc::pit::TickCount(), ticks + 1);
  }
}

TEST_F(FrameClock, TickRates) {
  struct Case {
    uint8_t setting;
    std::vector<uint8_t> writes;  // to 43h, then 40h twice
    uint32_t divisor;             // afterwards, starting from the frame rate
  } cases[] = {
      {0, {0x36, 0x00, 0x00}, 65536},
      {1, {0x36, 0x3B, 0x41}, 16699},
      {2, {}, 16699},
      {255, {}, 16699},
  };
  for (const Case& c : cases) {
    frameclock::SetTickRate(frameclock::FrameRate);
    std::vector<pc::PortAccess> log;
    pc::RecordPorts(&log);
    frameclock::SetTickRate(c.setting);
    pc::RecordPorts(nullptr);
    std::vector<uint8_t> values;
    std::vector<uint16_t> ports;
    for (const pc::PortAccess& a : log) {
      EXPECT_TRUE(a.IsWrite);
      values.push_back(a.Value);
      ports.push_back(a.Port);
    }
    EXPECT_EQ(values, c.writes) << int{c.setting};
    if (!c.writes.empty()) {
      EXPECT_EQ(ports, (std::vector<uint16_t>{0x43, 0x40, 0x40}));
    }
    pc::BusyWait(TickPeriodNs() * 5);  // a new count takes effect at the end of the current period
    EXPECT_EQ(pc::pit::Divisor(), c.divisor) << int{c.setting};
  }
}

TEST_F(FrameClock, FrameRateIsAbout71TicksPerSecond) {
  frameclock::InstallFrameClock();
  frameclock::SetTickRate(frameclock::FrameRate);
  frameclock::WaitFrameTick();
  int64_t start = pc::NowNs();
  for (int i = 0; i < 1000; ++i) frameclock::WaitFrameTick();
  // 1,000 ticks of 16,699 clocks at 1,193,182 Hz.
  EXPECT_NEAR(static_cast<double>(pc::NowNs() - start), 1000 * 16699 / 1193182.0 * 1e9, 2000.0);
}

}  // namespace
