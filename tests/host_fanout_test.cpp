// SPDX-License-Identifier: MIT
// The fan-outs pass every call to every sink added, however many, in the order added.

#include <gtest/gtest.h>

#include <vector>

#include "capture/frame_dump.h"
#include "frontend/fanout.h"
#include "frontend/text_screen.h"

namespace {

struct Seen final : pc::VideoSink, pc::AudioSink, pc::TextSink {
  std::vector<int>* Order = nullptr;
  int Id = 0;
  void ModeSet(uint8_t) override { Order->push_back(Id); }
  void Retrace(uint64_t, int64_t, const pc::VideoState&) override {}
  void FramePresented(int64_t, const pc::VideoState&) override {}
  void LineOut(uint64_t, uint32_t, const float*, uint32_t) override { Order->push_back(Id); }
  void DacBytes(int64_t, uint32_t, const uint8_t*, uint32_t) override { Order->push_back(Id); }
  void CellWritten(uint8_t, uint8_t, uint8_t, uint8_t) override {}
  void CursorMoved(uint8_t, uint8_t) override {}
  void CursorShape(uint8_t, uint8_t) override { Order->push_back(Id); }
  void ScrolledUp(uint8_t) override {}
};

TEST(Fanout, EverySinkAddedGetsEveryCallInOrder) {
  constexpr int Sinks = 9;  // more than any fixed table of four would hold
  std::vector<int> order;
  std::vector<Seen> sinks(Sinks);
  host::VideoFanout video;
  host::AudioFanout audio;
  host::TextFanout text;
  for (int i = 0; i < Sinks; ++i) {
    sinks[size_t(i)].Order = &order;
    sinks[size_t(i)].Id = i;
    video.Add(&sinks[size_t(i)]);
    audio.Add(nullptr);  // a back-end not in use is left out
    audio.Add(&sinks[size_t(i)]);
    text.Add(&sinks[size_t(i)]);
  }
  std::vector<int> expected;
  for (int round = 0; round < 4; ++round)
    for (int i = 0; i < Sinks; ++i) expected.push_back(i);
  video.ModeSet(0x13);
  const float line = 0;
  audio.LineOut(0, 96'000, &line, 1);
  const uint8_t byte = 0x80;
  audio.DacBytes(0, 22222, &byte, 1);
  text.CursorShape(6, 7);
  EXPECT_EQ(order, expected);
}

struct LineTaker final : pc::AudioSink {
  bool Wants = true;
  void LineOut(uint64_t, uint32_t, const float*, uint32_t) override {}
  bool WantsLineOut() const override { return Wants; }
};

// The card renders its line output only for a fan-out that has a sink taking it.
TEST(Fanout, TakesTheLineOutputWhenAnySinkDoes) {
  struct Case {
    std::vector<bool> Sinks;
    bool Wants;
  };
  for (const Case& c : std::vector<Case>{
           {{}, false}, {{false}, false}, {{false, false}, false}, {{true}, true}, {{false, true}, true}}) {
    std::vector<LineTaker> sinks(c.Sinks.size());
    host::AudioFanout audio;
    for (size_t i = 0; i < sinks.size(); ++i) {
      sinks[i].Wants = c.Sinks[i];
      audio.Add(&sinks[i]);
    }
    EXPECT_EQ(audio.WantsLineOut(), c.Wants) << c.Sinks.size();
  }
}

}  // namespace
