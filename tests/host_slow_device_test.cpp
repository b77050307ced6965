// SPDX-License-Identifier: MIT
// A sound device whose clock is further off than the ratio's trim can follow: the ring is kept
// bounded by dropping (a slow device) or repeating (a fast one) sound, each splice cross-faded,
// and the device's measured rate said once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "devices/audio.h"

namespace {

struct OffCase {
  const char* What;
  double DeviceSpeed;   // the device's samples per second over its nominal rate
  const char* Message;  // what stderr says, once, the measured rate (within 0.1 %) at %.1f
};

class DeviceBeyondTheTrim : public ::testing::TestWithParam<OffCase> {};

TEST_P(DeviceBeyondTheTrim, SplicesCrossFadedSaidOnceAndTheRingBounded) {
  const OffCase& c = GetParam();
  constexpr uint32_t LineHz = 96'000, DeviceHz = 48'000;
  constexpr double ToneHz = 441, Amplitude = 0.5;
  constexpr int64_t Ms = 1'000'000, Seconds = 60;
  host::AudioOut out(DeviceHz);
  const uint32_t pull = out.DeviceBufferSamples();
  const double pull_ns = pull * 1e9 / (DeviceHz * c.DeviceSpeed);
  std::vector<float> batch, device(pull), played;
  uint64_t produced = 0, pulls = 0;
  int64_t next_push = 10 * Ms, next_pull = int64_t(pull_ns);
  uint32_t most = 0;
  testing::internal::CaptureStderr();
  while (next_push < Seconds * 1000 * Ms) {
    if (next_push <= next_pull) {
      uint64_t due = uint64_t(next_push) * LineHz / 1'000'000'000;
      batch.clear();
      for (uint64_t n = produced; n < due; ++n)
        batch.push_back(float(Amplitude * std::sin(2 * std::numbers::pi * ToneHz * double(n) / LineHz)));
      out.LineOut(produced, LineHz, batch.data(), uint32_t(batch.size()));
      produced = due;
      next_push += 10 * Ms;
      continue;
    }
    most = std::max(most, out.QueuedSamples());
    out.Fill(reinterpret_cast<uint8_t*>(device.data()), int(device.size() * sizeof(float)));
    next_pull = int64_t(double(++pulls + 1) * pull_ns);
    if (pulls > 100) played.insert(played.end(), device.begin(), device.end());
  }
  const std::string said = testing::internal::GetCapturedStderr();

  EXPECT_GT(out.Overruns() + out.Underruns(), 2u) << c.What;  // it did splice, more than once
  bool as_expected = false;
  for (double rate : {1.3, 1.4, 1.5}) {
    char expected[128];
    std::snprintf(expected, sizeof expected, c.Message, rate);
    as_expected |= said == expected;
  }
  EXPECT_TRUE(as_expected) << c.What << ": " << said;
  // The ring never holds much more than its high-water mark (a slow device: it is cut back to
  // the prefill as it passes it), and the latency so stays bounded.
  EXPECT_LE(most, (host::AudioOut::HighWaterMs + 2 * host::AudioOut::DeviceBufferMs) * DeviceHz / 1000) << c.What;
  // No step from one device sample to the next beyond the tone's own largest, A w, and what a
  // linear cross-fade between two points of the tone adds, at most 2 A over its length; a cut
  // without one steps by up to 2 A.
  const double own = Amplitude * 2 * std::numbers::pi * ToneHz / DeviceHz;
  const double fade = 2 * Amplitude / (host::AudioOut::SpliceMs * DeviceHz / 1000);
  double largest = 0;
  for (size_t i = 1; i < played.size(); ++i) largest = std::max(largest, std::fabs(double(played[i]) - played[i - 1]));
  EXPECT_LT(largest, own + fade) << c.What;
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceBeyondTheTrim,
    ::testing::Values(OffCase{"1.4 % slow", 0.986,
                              "mode13: the sound device runs %.1f %% slow: sound is skipped to stay in step\n"},
                      OffCase{"1.4 % fast", 1.014,
                              "mode13: the sound device runs %.1f %% fast: sound is repeated to stay in step\n"}),
    [](const ::testing::TestParamInfo<OffCase>& p) { return std::string(p.param.DeviceSpeed < 1 ? "Slow" : "Fast"); });

}  // namespace
