// SPDX-License-Identifier: MIT
// The machine's own moments on the timeline: a DMA block from its first byte to its last (and
// cut by a reset), lettered by the buffer it reads; every DSP command once it takes effect; an
// interrupt handler from its entry to its return.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/address_space.h"
#include "pc/machine.h"
#include "pc/ports.h"
#include "pc/sb_card.h"
#include "pc/timeline.h"

namespace {

struct Event {
  char Phase;  // B, E, N (next), i
  std::string Track;
  int64_t Ns;
  std::string Name;
  std::string Args;  // "key=value ..."
};

class Recorder final : public pc::TimelineSink, public pc::AudioSink {
 public:
  bool Wants(pc::TimelineLane) const override { return true; }
  void Begin(pc::TimelineLane, std::string_view track, int64_t ns, std::string_view name,
             std::span<const pc::TimelineArg> args) override {
    events.push_back({'B', std::string(track), ns, std::string(name), Text(args)});
  }
  void End(pc::TimelineLane, std::string_view track, int64_t ns) override {
    events.push_back({'E', std::string(track), ns, "", ""});
  }
  void Next(pc::TimelineLane, std::string_view track, int64_t ns, std::string_view name,
            std::span<const pc::TimelineArg> args) override {
    events.push_back({'N', std::string(track), ns, std::string(name), Text(args)});
  }
  void Instant(pc::TimelineLane, std::string_view track, int64_t ns, std::string_view name,
               std::span<const pc::TimelineArg> args) override {
    events.push_back({'i', std::string(track), ns, std::string(name), Text(args)});
  }
  // The DAC's bytes with their times, to find when a block's bytes played.
  void DacBytes(int64_t start_ns, uint32_t rate_hz, const uint8_t* p, uint32_t n) override {
    for (uint32_t i = 0; i < n; ++i)
      played.push_back({start_ns + int64_t(uint64_t{i} * 1'000'000'000u / rate_hz), p[i]});
  }
  void LineOut(uint64_t, uint32_t, const float*, uint32_t) override {}
  bool WantsLineOut() const override { return false; }

  std::vector<Event> On(const std::string& track) const {
    std::vector<Event> v;
    for (const Event& e : events)
      if (e.Track == track) v.push_back(e);
    return v;
  }
  // The time the DAC first took `value` at or after `from`.
  int64_t TimeOf(uint8_t value, int64_t from = 0) const {
    for (const auto& [ns, v] : played)
      if (v == value && ns >= from) return ns;
    return -1;
  }

  std::vector<Event> events;
  std::vector<std::pair<int64_t, uint8_t>> played;

 private:
  static std::string Text(std::span<const pc::TimelineArg> args) {
    std::string text;
    for (const pc::TimelineArg& a : args)
      text += (text.empty() ? "" : " ") + std::string(a.Key) + "=" +
              (a.Text.empty() ? std::to_string(a.Number) : std::string(a.Text));
    return text;
  }
};

Recorder* g_recorder = nullptr;

class MachineTimeline : public ::testing::Test {
 protected:
  void SetUp() override {
    g_recorder = &recorder;
    pc::MachineConfig config;
    config.Card.Model = pc::CardModel::Sb16;
    config.Audio = &recorder;
    config.Timeline = &recorder;
    pc::Boot(config);
    pc::Out8(0x226, 1);
    pc::Out8(0x226, 0);
    pc::BusyWait(25'000);
    pc::In8(0x22A);
    recorder.events.clear();
  }
  void TearDown() override {
    pc::Boot(pc::MachineConfig{});  // no sink left behind for the next test
    g_recorder = nullptr;
  }
  static void Dsp(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) {
      while (pc::In8(0x22C) & 0x80) {
      }
      pc::Out8(0x22C, b);
    }
  }
  // Channel 1: `count` bytes from `address` (counting up from `first`), single cycle, unmasked.
  static void Channel(uint32_t address, uint16_t count, uint8_t first) {
    for (uint32_t i = 0; i < count; ++i) pc::Memory()[address + i] = static_cast<uint8_t>(first + i);
    const uint16_t n1 = static_cast<uint16_t>(count - 1);
    pc::Out8(0x0A, 0x05);
    pc::Out8(0x0C, 0);
    pc::Out8(0x0B, 0x49);
    pc::Out8(0x02, static_cast<uint8_t>(address));
    pc::Out8(0x02, static_cast<uint8_t>(address >> 8));
    pc::Out8(0x03, static_cast<uint8_t>(n1));
    pc::Out8(0x03, static_cast<uint8_t>(n1 >> 8));
    pc::Out8(0x83, static_cast<uint8_t>(address >> 16));
    pc::Out8(0x0A, 0x01);
  }
  Recorder recorder;
};

TEST_F(MachineTimeline, ABlockSpansItsBytesAndIsNamedByItsBuffer) {
  Dsp({0x40, 211, 0xD1});  // 45 us a sample, speaker on
  struct Block {
    uint32_t Address;
    uint8_t First;
    const char* Name;
    const char* Args;
  };
  const Block blocks[] = {{0x20000, 1, "block A", "bytes=100 address=020000 auto_init=0"},
                          {0x31000, 101, "block B", "bytes=100 address=031000 auto_init=0"},
                          {0x20000, 1, "block A", "bytes=100 address=020000 auto_init=0"}};
  for (const Block& b : blocks) {
    const int64_t from = pc::NowNs();
    // The DSP waits for the channel: the block begins with its first byte, not the command.
    Dsp({0x14, 99, 0});
    pc::BusyWait(3'000'000);
    Channel(b.Address, 100, b.First);
    pc::BusyWait(10'000'000);
    pc::In8(0x22E);
    pc::sb::Flush();
    std::vector<Event> dma = recorder.On("DMA");
    ASSERT_EQ(dma.size(), 2u) << b.Name;
    EXPECT_EQ(dma[0].Phase, 'B');
    EXPECT_EQ(dma[0].Name, b.Name);
    EXPECT_EQ(dma[0].Args, b.Args);
    // (The sink's times of the bytes come from the rate in whole Hz: within a microsecond.)
    EXPECT_NEAR(dma[0].Ns, recorder.TimeOf(b.First, from), 1000);
    EXPECT_EQ(dma[1].Phase, 'E');
    EXPECT_NEAR(dma[1].Ns, recorder.TimeOf(static_cast<uint8_t>(b.First + 99), from), 1000);
    EXPECT_EQ(dma[1].Ns - dma[0].Ns, 99 * 45'000) << "from the first byte's tick to the last's";
    recorder.events.clear();
  }
}

TEST_F(MachineTimeline, AResetEndsTheBlockWhereItStands) {
  Dsp({0x40, 211, 0xD1});
  Dsp({0x14, 99, 0});
  Channel(0x20000, 100, 1);
  pc::BusyWait(2'000'000);
  const int64_t reset_at = pc::NowNs();
  pc::Out8(0x226, 1);
  pc::Out8(0x226, 0);
  std::vector<Event> dma = recorder.On("DMA");
  ASSERT_EQ(dma.size(), 2u);
  EXPECT_EQ(dma[1].Phase, 'E');
  EXPECT_EQ(dma[1].Ns, reset_at + pc::PortAccessNs) << "when the reset's write has taken its microsecond";
  EXPECT_LT(dma[1].Ns - dma[0].Ns, 99 * 45'000);
}

TEST_F(MachineTimeline, EveryCommandIsAMomentOnceItsLastParameterHasCome) {
  Dsp({0x40, 0xD3, 0xD1, 0xF9, 0x41, 0x56, 0x22, 0x48, 0xFF, 0x07, 0xC6, 0x00, 0xFF, 0x07});
  pc::Out8(0x226, 1);  // the transfer the last command started stops here
  pc::Out8(0x226, 0);
  std::vector<std::string> seen;
  for (const Event& e : recorder.On("DSP")) seen.push_back(e.Name + ": " + e.Args);
  // F9h is not a command of this DSP: it is dropped and named nowhere.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "time constant: command=40 parameters=D3", "speaker on: command=D1 parameters=-",
                      "output rate: command=41 parameters=56 22", "block size: command=48 parameters=FF 07",
                      "8-bit transfer: command=C6 parameters=00 FF 07"}));
  // Each at the time of its last byte's write.
  std::vector<Event> dsp = recorder.On("DSP");
  for (size_t i = 1; i < dsp.size(); ++i) EXPECT_GT(dsp[i].Ns, dsp[i - 1].Ns);
}

void CardHandler() {
  g_recorder->events.push_back({'h', "handler", pc::NowNs(), "", ""});
  pc::In8(0x22E);
  pc::Out8(0x20, 0x20);
}

TEST_F(MachineTimeline, AHandlerSpansFromItsEntryToItsReturn) {
  pc::SetVectorSlot(0x0D, CardHandler);  // IRQ 5
  pc::Out8(0x21, 0xB8 & ~0x20);
  pc::Sti();
  Dsp({0x40, 211, 0xD1, 0x14, 9, 0});
  Channel(0x20000, 10, 1);
  pc::BusyWait(5'000'000);
  std::vector<Event> irq = recorder.On("IRQ 5");
  ASSERT_EQ(irq.size(), 2u);
  std::vector<Event> entered = recorder.On("handler");
  ASSERT_EQ(entered.size(), 1u);
  EXPECT_EQ(irq[0].Phase, 'B');
  EXPECT_EQ(irq[0].Name, "sound card");
  EXPECT_EQ(irq[0].Args, "irq=5");
  EXPECT_EQ(irq[0].Ns, entered[0].Ns);
  EXPECT_EQ(irq[1].Phase, 'E');
  EXPECT_EQ(irq[1].Ns, entered[0].Ns + 2 * pc::PortAccessNs) << "two port accesses in the handler";
  EXPECT_GE(irq[0].Ns, recorder.TimeOf(10)) << "after the block's last byte";
}

}  // namespace
