// SPDX-License-Identifier: MIT
// The simulated PC's devices, each against what the real chip does.

#include <gtest/gtest.h>

#include "pc/address_space.h"
#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc/ports.h"
#include "pc/vga.h"

namespace {

// Calls counted by interrupt vector. The handlers used here take no arguments and capture nothing,
// so what they observe has to go through statics such as this one.
int g_calls[256];
// The vector is a template argument, which gives each vector its own plain function. It sends no
// EOI, so a test that hangs it on a hardware IRQ must write one itself.
template <int V>
void CountingHandler() {
  ++g_calls[V];
}

class Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::Boot(pc::MachineConfig{});
    std::fill(std::begin(g_calls), std::end(g_calls), 0);
  }
};

TEST_F(Machine, UnclaimedPortsReadAllOnesAndCostTime) {
  int64_t before = pc::NowNs();
  EXPECT_EQ(pc::In8(0x300), 0xFF);
  EXPECT_EQ(pc::In8(0x2FF), 0xFF);
  pc::Out8(0x300, 0x12);  // lost
  EXPECT_EQ(pc::NowNs() - before, 3 * pc::PortAccessNs);
}

TEST_F(Machine, RecordingBusLogsEveryAccessInOrder) {
  std::vector<pc::PortAccess> log;
  pc::RecordPorts(&log);
  pc::Out8(0x3C8, 5);
  uint8_t v = pc::In8(0x3C8);
  // The bus was handed the address of a local vector, so recording stops before that vector goes
  // out of scope.
  pc::RecordPorts(nullptr);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].IsWrite);
  EXPECT_EQ(log[0].Port, 0x3C8);
  EXPECT_FALSE(log[1].IsWrite);
  EXPECT_EQ(log[1].Value, v);
  EXPECT_LT(log[0].TimeNs, log[1].TimeNs);
}

// --- 8259 ---

TEST_F(Machine, PicMaskedRequestWaitsWhileTheLineIsHeldAndIsLostWhenDropped) {
  pc::SetVectorSlot(0x0D, CountingHandler<0x0D>);  // IRQ 5
  pc::Out8(0x21, 0xFF);                            // everything masked
  pc::pic::SetLine(5, true);
  pc::InterruptPoint();
  EXPECT_EQ(g_calls[0x0D], 0);
  // DFh has only bit 5 clear. No interrupt point follows, so the port write itself has to deliver
  // the request.
  pc::Out8(0x21, 0xDF);  // unmask IRQ 5: the held request is delivered
  EXPECT_EQ(g_calls[0x0D], 1);
  // The counting handler left IRQ 5 in service. Without this EOI the second half would see no new
  // call even if the dropped request had survived.
  pc::Out8(0x20, 0x20);
  pc::pic::SetLine(5, false);

  pc::Out8(0x21, 0xFF);
  pc::pic::SetLine(5, true);
  pc::pic::SetLine(5, false);  // acknowledged at the card before the unmask: gone
  pc::Out8(0x21, 0xDF);
  EXPECT_EQ(g_calls[0x0D], 1);
}

TEST_F(Machine, PicServesByPriorityAndNonSpecificEoiClearsTheHighest) {
  pc::Out8(0x21, 0x00);
  // With the flag clear the CPU takes neither request, which leaves the acknowledge cycles to the
  // test.
  pc::Cli();
  pc::pic::SetLine(7, true);
  pc::pic::SetLine(3, true);
  int first = pc::pic::Acknowledge();
  EXPECT_EQ(first, 0x0B);  // IRQ 3 before IRQ 7
  // IRQ 7 waits behind IRQ 3 in service.
  EXPECT_EQ(pc::pic::Acknowledge(), -1);
  pc::Out8(0x20, 0x20);
  EXPECT_EQ(pc::pic::InService(false), 0);
  EXPECT_EQ(pc::pic::Acknowledge(), 0x0F);
  // 60h is the specific EOI command and the low three bits name the line: 60h + 7.
  pc::Out8(0x20, 0x67);  // specific EOI of IRQ 7
  EXPECT_EQ(pc::pic::InService(false), 0);
}

TEST_F(Machine, CardOnIrq2ArrivesAsIrq9AndReachesVector0Ah) {
  // This EOI goes to the first controller only. Both must still end with nothing in service, so
  // the second one's EOI has to come from whatever passes IRQ 9 on to this vector.
  pc::SetVectorSlot(0x0A, [] {
    ++g_calls[0x0A];
    pc::Out8(0x20, 0x20);
  });
  pc::Out8(0x21, 0xB8);  // IRQ 2 (the cascade) open, as at boot
  pc::pic::SetLine(9, true);
  pc::InterruptPoint();
  EXPECT_EQ(g_calls[0x0A], 1);
  EXPECT_EQ(pc::pic::InService(false), 0);
  EXPECT_EQ(pc::pic::InService(true), 0);
}

TEST_F(Machine, InterruptsWaitForTheFlagAndHandlersRunWithItClear) {
  // Starts true so that a handler that never ran fails the check below.
  static bool flag_in_handler = true;
  pc::SetVectorSlot(0x0B, [] {
    flag_in_handler = pc::InterruptsEnabled();
    pc::Out8(0x20, 0x20);
  });
  pc::Out8(0x21, 0x00);
  pc::Cli();
  pc::pic::SetLine(3, true);
  pc::InterruptPoint();
  EXPECT_TRUE(pc::pic::Pending());
  pc::Sti();
  EXPECT_FALSE(pc::pic::Pending());
  EXPECT_FALSE(flag_in_handler);
  EXPECT_TRUE(pc::InterruptsEnabled());
}

// --- 8254 ---

struct RateCase {
  uint16_t divisor_written;
  // Wider than the register, because a written 0 counts as 65,536.
  uint32_t divisor;
};

class PitRate : public Machine, public ::testing::WithParamInterface<RateCase> {};

// An hour makes small period errors visible. Divisor 16,699 gives about 71.45 Hz, or some 257,000
// ticks; a period wrong by 1 µs would drift by about 0.26 s, 18 ticks, against a tolerance of one.
TEST_P(PitRate, AnHourHoldsTheExactTickCount) {
  pc::SetVectorSlot(0x08, [] { pc::Out8(0x20, 0x20); });
  // Counter 0, low byte then high byte, mode 3: the order of the two writes that follow matters.
  pc::Out8(0x43, 0x36);
  pc::Out8(0x40, static_cast<uint8_t>(GetParam().divisor_written));
  pc::Out8(0x40, static_cast<uint8_t>(GetParam().divisor_written >> 8));
  EXPECT_EQ(pc::pit::Divisor(), GetParam().divisor);
  uint64_t start_ticks = pc::pit::TickCount();
  int64_t start = pc::NowNs();
  const int64_t hour = 3600LL * 1'000'000'000;
  while (pc::NowNs() - start < hour) pc::Halt();
  double expected = 3600.0 * pc::pit::InputClockHz / GetParam().divisor;
  EXPECT_NEAR(static_cast<double>(pc::pit::TickCount() - start_ticks), expected, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Divisors, PitRate,
                         ::testing::Values(RateCase{0, 65536}, RateCase{16699, 16699}, RateCase{23863, 23863}));

TEST_F(Machine, BiosTimerHandlerCountsTimeOfDay) {
  while (pc::NowNs() < 1'000'000'000) pc::Halt();
  // The handler from boot is still on vector 8, so a tick it missed or counted twice would part
  // the two counts.
  EXPECT_EQ(pc::bios::TimeOfDayTicks(), pc::pit::TickCount());
  EXPECT_EQ(pc::bios::TimeOfDayTicks(), 18u);  // 18.2 Hz
}

// --- VGA ---

TEST_F(Machine, DacWritesSixBitsAndAdvancesAfterTheThirdByte) {
  pc::Out8(0x3C8, 10);
  for (int v : {0xFF, 0x40, 0x3F, 1, 2, 3}) pc::Out8(0x3C9, static_cast<uint8_t>(v));
  pc::Out8(0x3C7, 10);
  // Only the low six bits are kept: FFh becomes 3Fh and 40h becomes 0.
  EXPECT_EQ(pc::In8(0x3C9), 0x3F);
  EXPECT_EQ(pc::In8(0x3C9), 0x00);
  EXPECT_EQ(pc::In8(0x3C9), 0x3F);
  EXPECT_EQ(pc::In8(0x3C9), 1);  // entry 11 follows
  EXPECT_EQ(pc::In8(0x3C8), 12);
}

// The polling loops end because port reads move the simulated clock on. An edge is noticed only at
// the next poll, hence the 2 µs tolerance.
TEST_F(Machine, RetraceBitFollowsTheSeventyHertzFrame) {
  // Poll to the start of a retrace: it lasts two lines and comes back one frame later.
  while (!(pc::In8(0x3DA) & 0x08)) {
  }
  int64_t start = pc::NowNs();
  while (pc::In8(0x3DA) & 0x08) {
  }
  int64_t length = pc::NowNs() - start;
  EXPECT_NEAR(static_cast<double>(length), 63'555.0, 2'000.0);
  while (!(pc::In8(0x3DA) & 0x08)) {
  }
  EXPECT_NEAR(static_cast<double>(pc::NowNs() - start), 1e9 / 70.086, 2'000.0);
}

TEST_F(Machine, Mode13ClearsVideoMemoryAndLoadsTheDefaultPalette) {
  // Dirtied first, so that the zero read afterwards shows the mode set did the clearing.
  pc::Ptr(pc::FarPtr{0xA000, 100})[0] = 7;
  pc::bios::SetVideoMode(0x13);
  EXPECT_EQ(pc::Ptr(pc::FarPtr{0xA000, 100})[0], 0);
  const uint8_t* dac = pc::vga::State().Dac;
  EXPECT_EQ(dac[15 * 3], 63);      // white
  EXPECT_EQ(dac[31 * 3], 63);      // last grey
  EXPECT_EQ(dac[32 * 3 + 2], 63);  // first hue: blue
  EXPECT_EQ(dac[255 * 3 + 1], 0);  // black tail
}

// --- DOS memory ---

TEST_F(Machine, DosArenaIsFirstFitMergesAndReportsTheLargestBlock) {
  uint16_t a, b, c, error, largest;
  ASSERT_TRUE(pc::dos::Allocate(100, a, error, largest));
  ASSERT_TRUE(pc::dos::Allocate(200, b, error, largest));
  ASSERT_TRUE(pc::dos::Allocate(100, c, error, largest));
  // 100 paragraphs and one for the MCB in between.
  EXPECT_EQ(b, a + 101);
  ASSERT_TRUE(pc::dos::Free(a, error));
  ASSERT_TRUE(pc::dos::Free(b, error));  // merges with the free block before it
  uint16_t d;
  // 250 fits neither old hole alone. Merged they give 100 + 200 and the freed MCB, 301; taking 250
  // and a new MCB leaves 50. Block c stays allocated and keeps the hole apart from the tail.
  ASSERT_TRUE(pc::dos::Allocate(250, d, error, largest));
  EXPECT_EQ(d, a);  // first fit: the merged hole
  EXPECT_FALSE(pc::dos::Free(d + 1, error));
  EXPECT_EQ(error, pc::dos::ErrorInvalidBlock);
  // Free now: the 50 paragraphs left of the hole, and the rest of the arena.
  uint32_t tail = pc::dos::FreeParagraphs() - 50;
  EXPECT_FALSE(pc::dos::Allocate(0xFFFF, d, error, largest));
  EXPECT_EQ(error, pc::dos::ErrorNotEnoughMemory);
  EXPECT_EQ(largest, tail);
}

TEST_F(Machine, DosVectorsRoundTrip) {
  pc::Handler h = CountingHandler<0x60>;
  pc::Handler old = pc::dos::GetVector(0x60);
  pc::dos::SetVector(0x60, h);
  EXPECT_EQ(pc::dos::GetVector(0x60), h);
  // A software interrupt does not pass through the PIC, so the counting handler needs no EOI here.
  pc::Int(0x60);
  EXPECT_EQ(g_calls[0x60], 1);
  pc::dos::SetVector(0x60, old);
}

// --- keyboard ---

TEST_F(Machine, KeyboardBufferHoldsFifteenKeys) {
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(pc::bios::PushKey(static_cast<uint16_t>('a' + i)));
  // The sixteenth key is refused and the fifteen already held stay as they were, as the checks
  // below show.
  EXPECT_FALSE(pc::bios::PushKey('z'));
  uint16_t key = 0;
  EXPECT_TRUE(pc::bios::KeyAvailable(key));
  EXPECT_EQ(key, 'a');
  EXPECT_EQ(pc::bios::BufferedKeys(), 15);  // peeking leaves it
  EXPECT_EQ(pc::bios::ReadKey(), 'a');
  EXPECT_EQ(pc::bios::BufferedKeys(), 14);
}

}  // namespace
