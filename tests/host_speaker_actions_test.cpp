// SPDX-License-Identifier: MIT
// What the person at the speakers does (the level up or down, mute, pause and resume, the end
// of the run) never clicks: each is a ramp, so that no step from one device sample to the next
// is larger than the music's own largest step around it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "devices/audio.h"

namespace {

constexpr uint32_t LineHz = 96'000, DeviceHz = 48'000;

// The show's side and the device's, played by hand: a 441 Hz tone at half scale into the line
// in 10 ms batches, the device taking its 10 ms buffers in step.
class Speakers {
 public:
  Speakers() : out_(DeviceHz) {}
  // Plays `ms` more and keeps what the device put out.
  void Play(int ms) {
    for (int i = 0; i < ms / 10; ++i) {
      std::vector<float> batch(LineHz / 100);
      for (float& v : batch)
        v = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 441 * double(line_++) / LineHz));
      if (!held_) out_.LineOut(line_ - batch.size(), LineHz, batch.data(), uint32_t(batch.size()));
      std::vector<float> device(out_.DeviceBufferSamples());
      out_.Fill(reinterpret_cast<uint8_t*>(device.data()), int(device.size() * sizeof(float)));
      played.insert(played.end(), device.begin(), device.end());
    }
  }
  host::AudioOut& Out() { return out_; }
  void Hold(bool held) {
    held_ = held;  // the machine stands still too: no more line while held
    out_.Hold(held);
  }
  std::vector<float> played;

 private:
  host::AudioOut out_;
  uint64_t line_ = 0;
  bool held_ = false;
};

double LargestStep(const std::vector<float>& s, size_t from, size_t to) {
  double largest = 0;
  for (size_t i = std::max<size_t>(from, 1); i < std::min(to, s.size()); ++i)
    largest = std::max(largest, std::fabs(double(s[i]) - s[i - 1]));
  return largest;
}

struct ActionCase {
  const char* What;
  std::function<void(Speakers&)> Act;
  bool Silent;  // the action ends in silence
};

class SpeakerActions : public ::testing::TestWithParam<ActionCase> {};

TEST_P(SpeakerActions, NeverStepFurtherThanTheMusicDoes) {
  const ActionCase& c = GetParam();
  Speakers s;
  s.Play(500);  // the ring filled and the fade-in at the start long done
  const size_t at = s.played.size();
  c.Act(s);
  s.Play(300);
  const size_t window = DeviceHz / 20;  // 50 ms
  // The music's own largest step: in the 50 ms before the action, and (at the new level) in the
  // 50 ms after its ramp.
  const size_t settled = at + (host::AudioOut::RampMs + 10) * DeviceHz / 1000;
  double own = LargestStep(s.played, at - window, at);
  if (!c.Silent) own = std::max(own, LargestStep(s.played, settled, settled + window));
  ASSERT_GT(own, 0.0005) << c.What;
  EXPECT_LE(LargestStep(s.played, at - window, at + window), own * 1.0001) << c.What;
  if (c.Silent) EXPECT_EQ(LargestStep(s.played, settled, s.played.size()), 0.0) << c.What;
}

INSTANTIATE_TEST_SUITE_P(
    Host, SpeakerActions,
    ::testing::Values(ActionCase{"mute", [](Speakers& s) { s.Out().ToggleMute(); }, true},
                      ActionCase{"unmute",
                                 [](Speakers& s) {
                                   s.Out().ToggleMute();
                                   s.Play(100);
                                   s.Out().ToggleMute();
                                 },
                                 false},
                      ActionCase{"level up 2 dB", [](Speakers& s) { s.Out().StepSpeakerDb(2); }, false},
                      ActionCase{"level down 2 dB", [](Speakers& s) { s.Out().StepSpeakerDb(-2); }, false},
                      ActionCase{"level up 4 dB", [](Speakers& s) { s.Out().SetSpeakerDb(4); }, false},
                      ActionCase{"level down 30 dB", [](Speakers& s) { s.Out().SetSpeakerDb(-30); }, false},
                      ActionCase{"pause", [](Speakers& s) { s.Hold(true); }, true},
                      ActionCase{"end of the run", [](Speakers& s) { s.Out().BeginFadeOut(); }, true}),
    [](const ::testing::TestParamInfo<ActionCase>& p) {
      std::string name;
      for (const char* ch = p.param.What; *ch; ++ch) name += std::isalnum(static_cast<unsigned char>(*ch)) ? *ch : '_';
      return name;
    });

// Resuming after a pause fades back in, and the music goes on where it stopped: the ring was
// left as it was.
TEST(SpeakerActions, ResumeFadesInWhereThePauseLeftOff) {
  Speakers s;
  s.Play(500);
  s.Hold(true);
  s.Play(200);
  const size_t at = s.played.size();
  const uint32_t queued = s.Out().QueuedSamples();
  EXPECT_GT(queued, s.Out().DeviceBufferSamples());  // enough to go on with
  s.Hold(false);
  s.Play(300);
  const size_t window = DeviceHz / 20, settled = at + (host::AudioOut::RampMs + 10) * DeviceHz / 1000;
  double own = LargestStep(s.played, settled, settled + window);
  EXPECT_GT(own, 0.01);
  EXPECT_LE(LargestStep(s.played, at - window, at + window), own * 1.0001);
  EXPECT_EQ(LargestStep(s.played, at - window, at), 0.0);  // silence while held
  EXPECT_EQ(s.Out().Underruns(), 0u);
}

}  // namespace
