// SPDX-License-Identifier: MIT
// DMA block playback, the card's interrupt, the mixing clock and the driver's lifecycle, on the
// recording bus and against the simulated cards.

#include <cstring>

#include "music/prepare.h"
#include "pc/bios.h"
#include "pc/dma8237.h"
#include "pc/dos.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "player/state.h"
#include "player_fixture.h"
#include "sound/blocks.h"
#include "sound/card_irq.h"
#include "sound/dsp_access.h"
#include "sound/mixing_clock.h"
#include "sound_fixture.h"

namespace {

using player_test::SteadyModule;
using sound_test::Card;
using sound_test::SoundTest;
using Model = pc::CardModel;

std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// The 8237 writes and the DSP bytes of one StartBlock, byte for byte, on each path.
TEST_F(SoundTest, BlockStartPathsSendTheirBytesInOrder) {
  struct Case {
    const char* name;
    bool sb16, stereo;
    std::vector<uint8_t> dsp_first, dsp_second;
    uint16_t dma_count;
  };
  const Case cases[] = {
      {"classic", false, false, Bytes({0x40, 211, 0x14, 0x57, 0x04}), Bytes({0x40, 211, 0x14, 0x57, 0x04}), 1112},
      {"high-speed", false, true, Bytes({0x40, 211, 0x40, 234, 0x48, 0xAF, 0x08, 0x91}),
       Bytes({0x40, 211, 0x40, 234, 0x48, 0xAF, 0x08, 0x91}), 2224},
      {"16 class", true, false, Bytes({0x40, 211, 0xC6, 0x00, 0x57, 0x04}), Bytes({0x40, 211, 0x45}), 1112},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boot(Card(c.sb16 ? Model::Sb16 : Model::Pro));
    Driver().IsSb16 = c.sb16;
    Driver().Stereo = c.stereo;
    Driver().TimeConstant = 211;
    pc::FarPtr buffer{0x1234, 0x0010};  // physical 12350h: page 01h, offset 2350h
    for (int block = 0; block < 2; ++block) {
      Record();
      sound::StartBlock(buffer, 1112);
      auto log = Stop();
      std::vector<uint8_t> dma;
      for (const pc::PortAccess& a : log)
        if (a.IsWrite && (a.Port < 0x10 || a.Port == 0x83)) dma.push_back(a.Value);
      uint16_t n1 = static_cast<uint16_t>(c.dma_count - 1);
      EXPECT_EQ(dma, Bytes({0x05, 0x00, 0x49, 0x50, 0x23, n1 & 0xFF, n1 >> 8, 0x01, 0x01}));
      EXPECT_EQ(Writes(log, 0x22C), block == 0 ? c.dsp_first : c.dsp_second);
      // The channel is unmasked only after the DSP has its command.
      EXPECT_EQ(log.back().Port, 0x0A);
      // Let the block finish and acknowledge it.
      pc::BusyWait(250'000'000);
      pc::In8(0x22E);
    }
  }
}

TEST_F(SoundTest, StereoTimeConstantsForTheRateTable) {
  Boot(Card(Model::Pro));
  Driver().Stereo = true;
  for (auto [tc, stereo] : {std::pair{131, 194}, {156, 206}, {181, 219}, {196, 226}, {211, 234}}) {
    Driver().TimeConstant = static_cast<uint8_t>(tc);
    Record();
    sound::StartBlock(Driver().DmaBufferA, 40);
    auto dsp = Writes(Stop(), 0x22C);
    ASSERT_GE(dsp.size(), 4u);
    EXPECT_EQ(dsp[3], stereo) << tc;
    pc::BusyWait(100'000'000);
    sound::DspReset();
  }
}

TEST_F(SoundTest, InterruptAfterStopAcknowledgesButStartsNothing) {
  ASSERT_TRUE(music::InitDriver());
  Driver().PlaybackStopped = true;
  Driver().NextBufferA = true;
  Driver().RefillRequest = false;
  Record();
  pc::Int(0x0D);
  auto log = Stop();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].Port, 0x22E);
  EXPECT_FALSE(log[0].IsWrite);
  EXPECT_EQ(log[1].Port, 0x20);
  EXPECT_TRUE(Driver().NextBufferA);
  EXPECT_FALSE(Driver().RefillRequest);
}

TEST_F(SoundTest, ApplyRateSetsTheRowAndIgnoresUnknownCodes) {
  player::SetRowUnits(66);
  music::ApplyRate(22);
  EXPECT_EQ(Driver().BlockLength, 2904);
  EXPECT_EQ(Driver().TimeConstant, 211);
  EXPECT_EQ(Driver().MixingRateHz, 22222);
  EXPECT_EQ(player::Current().RateOffset, 19);
  EXPECT_EQ(player::Current().UnitSamples, 44);
  Record();
  music::ApplyRate(11);
  EXPECT_TRUE(Stop().empty());
  EXPECT_EQ(Driver().BlockLength, 2904);
}

int g_previous_calls = 0;
void CountingTimer() { ++g_previous_calls; }
int g_ticks = 0;
void CountingTick() { ++g_ticks; }

TEST_F(SoundTest, MixingClockChainsEvery58thTickAndSendsOneEoiPerTick) {
  g_previous_calls = 0;
  g_ticks = 0;
  pc::SetVectorSlot(0x08, CountingTimer);
  sound::InstallMixingClock(sound::MixingClockIsr, sound::MixingClockRate, CountingTick);
  EXPECT_EQ(pc::pit::Divisor(), 23863u);
  EXPECT_EQ(pc::GetVectorSlot(0x08), sound::MixingClockIsr);
  for (int tick = 1; tick <= 174; ++tick) {
    Record();
    pc::Int(0x08);
    EXPECT_EQ(Writes(Stop(), 0x20).size(), 1u);
    EXPECT_EQ(g_previous_calls, tick / 58) << tick;
    EXPECT_EQ(g_ticks, tick);
  }
  sound::RemoveMixingClock();
  EXPECT_EQ(pc::GetVectorSlot(0x08), CountingTimer);
  EXPECT_EQ(pc::pit::Divisor(), 65536u);
}

TEST_F(SoundTest, PlaybackAlternatesHalvesAAndBBlockAfterBlock) {
  ASSERT_TRUE(music::InitDriver());
  Driver().Stereo = false;  // as the detection report leaves it
  std::vector<uint8_t> module = SteadyModule();
  ASSERT_EQ(music::PrepareModule(module.data(), static_cast<uint16_t>(module.size()), 22), 0);
  EXPECT_EQ(Driver().BlockLength, 2376);
  Record();
  music::StartPlayback();
  pc::BusyWait(1'000'000'000);
  auto log = Stop();
  // The low address byte of each 8237 programming names the half.
  std::vector<uint8_t> pages;
  const uint8_t a = static_cast<uint8_t>(Driver().DmaBufferA.Linear()),
                b = static_cast<uint8_t>(Driver().DmaBufferB.Linear());
  ASSERT_NE(a, b);
  std::vector<char> halves;
  bool low = true;
  for (const pc::PortAccess& x : log) {
    if (x.IsWrite && x.Port == 0x0C) low = true;
    if (x.IsWrite && x.Port == 0x02) {
      if (low) halves.push_back(x.Value == a ? 'A' : x.Value == b ? 'B' : '?');
      low = !low;
    }
  }
  ASSERT_GE(halves.size(), 9u);  // a block lasts 107 ms
  for (size_t i = 0; i < halves.size(); ++i) EXPECT_EQ(halves[i], i % 2 == 0 ? 'A' : 'B') << i;
  music::StopPlayback();
}

TEST_F(SoundTest, ABufferAcrossA64KiBBoundaryPlaysWrappedDataSoTheAllocatorAvoidsIt) {
  // A buffer that starts 100 bytes before the boundary at 20000h: the 8237 plays its first 100
  // bytes, then the start of page 2, not the rest of the buffer.
  pc::FarPtr crossing{0x1FF9, 0x000C};
  ASSERT_EQ(crossing.Linear(), 0x1FF9Cu);
  std::memset(pc::Ptr(crossing), 0x11, 200);
  std::memset(pc::Ptr(pc::FarPtr{0x1000, 0}), 0x99, 100);  // 10000h: the start of page 1
  Driver().TimeConstant = 211;
  sound::StartBlock(crossing, 200);
  pc::BusyWait(20'000'000);
  EXPECT_EQ(pc::dma::Channel(1).CurrentAddress, 200 - 100);  // wrapped to the page's start
  EXPECT_EQ(pc::dma::Channel(1).Page, 0x01);

  // The allocator: fill memory up to just before a boundary, then ask for a buffer. The start-up
  // step's own placement may have left one buffer-sized hole below its second half; fill it so
  // that the probe lands at the end of what is taken.
  pc::FarPtr hole;
  memory::Allocate(hole, sound::DmaBufferBytes);
  uint32_t next = 0;
  pc::FarPtr probe;
  memory::Allocate(probe, 16);
  next = probe.Linear() + 32;  // where the next block starts (its own MCB paragraph first)
  uint32_t boundary = (next / 0x10000 + 1) * 0x10000;
  uint16_t filler_bytes = static_cast<uint16_t>(boundary - next - 4000 - 16 - 16);
  pc::FarPtr filler;
  memory::Allocate(filler, filler_bytes);
  pc::FarPtr plain;
  memory::Allocate(plain, sound::DmaBufferBytes);
  EXPECT_NE(plain.Linear() >> 16, (plain.Linear() + 7999) >> 16);  // this one would cross
  memory::Release(plain);
  pc::FarPtr placed;
  sound::AllocateDmaBuffer(placed);
  EXPECT_EQ(placed.Linear() >> 16, (placed.Linear() + 7999) >> 16);
  // The block it did not take is free again for the next allocation.
  pc::FarPtr after;
  memory::Allocate(after, 100);
  EXPECT_LT(after.Linear(), placed.Linear());
}

// A fatal stop while the music plays: the exit chain must leave the machine as it was.
void FatalDuringPlayback() {
  memory::Init();
  music::StartUp();
  music::InitDriver();
  sound::Driver().Stereo = false;
  static std::vector<uint8_t> module = SteadyModule();
  music::PrepareModule(module.data(), static_cast<uint16_t>(module.size()), 22);
  music::StartPlayback();
  pc::BusyWait(500'000'000);
  pc::FarPtr block;
  for (;;) memory::Allocate(block, 60000);  // until "Out of memory!"
}

TEST_F(SoundTest, ExitChainAfterAFatalStopDuringPlaybackRestoresTheMachine) {
  pc::Boot(pc::MachineConfig{});
  pc::Handler timer = pc::GetVectorSlot(0x08);
  pc::Handler card = pc::GetVectorSlot(0x0D);
  uint8_t mask = pc::pic::Mask(false);
  EXPECT_EQ(pc::RunProgram(FatalDuringPlayback), 1);
  EXPECT_EQ(pc::GetVectorSlot(0x08), timer);
  EXPECT_EQ(pc::GetVectorSlot(0x0D), card);
  EXPECT_EQ(pc::pic::Mask(false), mask);
  EXPECT_EQ(pc::pit::Divisor(), 65536u);
  EXPECT_TRUE(player::Current().ModuleUnloaded);
  EXPECT_EQ(pc::ExitChainHead(), nullptr);
}

}  // namespace
