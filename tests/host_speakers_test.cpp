// SPDX-License-Identifier: MIT
// The speakers on their own clock: half an hour of the show's sound against a device whose clock
// is not the machine's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "devices/audio.h"

namespace {

constexpr int64_t Ms = 1'000'000;
constexpr int64_t Second = 1'000'000'000;
constexpr int64_t Minute = 60 * Second;

struct DriftCase {
  int DevicePpm;  // how much faster than the host clock the device plays
  int Minutes;
};

class SpeakersOnTheirOwnClock : public ::testing::TestWithParam<DriftCase> {};

// Half an hour of the line output (a 441 Hz tone, in the card's 10 ms batches, jittering by a
// millisecond or two) against a 48 kHz device whose clock runs a little fast or slow, its
// callbacks jittering too: no underrun and no overrun, the latency stays where it started, the
// ratio's correction follows the drift and stays bounded, and no device sample is dropped or
// repeated: the tone's second difference never leaves what a sine of its frequency has.
TEST_P(SpeakersOnTheirOwnClock, NoDroppedOrRepeatedSampleAndABoundedRatio) {
  const DriftCase c = GetParam();
  constexpr uint32_t LineHz = 96'000, DeviceHz = 48'000;
  constexpr double ToneHz = 441, Amplitude = 0.5;
  host::AudioOut out(DeviceHz);  // not opened: the test plays both sides
  const int64_t end_ns = int64_t{c.Minutes} * 60 * Second;
  const double device_rate = DeviceHz * (1.0 + c.DevicePpm * 1e-6);
  const uint32_t pull = out.DeviceBufferSamples();
  const double pull_ns = pull * 1e9 / device_rate;
  uint32_t jitter = 12345;
  auto wobble = [&](int64_t range_ns) {
    jitter = jitter * 1103515245u + 12345u;
    return static_cast<int64_t>((jitter >> 8) % static_cast<uint32_t>(range_ns));
  };
  // The tone by rotation (a sine per sample would cost more than the rest).
  const double step = 2 * std::numbers::pi * ToneHz / LineHz;
  double re = 1, im = 0;
  const double cs = std::cos(step), sn = std::sin(step);
  std::vector<float> batch;
  std::vector<float> device(pull);
  uint64_t produced = 0;
  int64_t next_push = 10 * Ms;
  uint64_t pulls = 0;
  int64_t next_pull = static_cast<int64_t>(pull_ns);
  uint32_t fewest = UINT32_MAX, most = 0;
  double worst_bend = 0, lowest_correction = 1, highest_correction = -1;
  float before[2] = {0, 0};
  int seen = 0;
  while (next_push < end_ns || next_pull < end_ns) {
    if (next_push <= next_pull) {
      uint64_t due = static_cast<uint64_t>(next_push) * LineHz / Second;
      batch.clear();
      for (uint64_t n = produced; n < due; ++n) {
        batch.push_back(static_cast<float>(Amplitude * im));
        double r = re * cs - im * sn;
        im = re * sn + im * cs;
        re = r;
      }
      out.LineOut(produced, LineHz, batch.data(), static_cast<uint32_t>(batch.size()));
      produced = due;
      next_push += 10 * Ms - 1 * Ms + wobble(2 * Ms);
      continue;
    }
    uint32_t queued = out.QueuedSamples();  // as the device comes for its buffer
    out.Fill(reinterpret_cast<uint8_t*>(device.data()), static_cast<int>(device.size() * sizeof(float)));
    ++pulls;
    next_pull = static_cast<int64_t>((pulls + 1) * pull_ns) + wobble(Ms);
    if (next_pull < 10 * Second) continue;  // settled after a few seconds
    fewest = std::min(fewest, queued);
    most = std::max(most, queued);
    if (next_pull > Minute) {  // the ratio has found the drift
      lowest_correction = std::min(lowest_correction, out.Correction());
      highest_correction = std::max(highest_correction, out.Correction());
    }
    for (float v : device) {
      if (++seen > 2) worst_bend = std::max(worst_bend, std::abs(double(v) - 2.0 * before[1] + before[0]));
      before[0] = before[1];
      before[1] = v;
    }
  }
  EXPECT_EQ(out.Underruns(), 0u);
  EXPECT_EQ(out.Overruns(), 0u);
  // A sine's second difference is at most A w^2 (w per device sample); a dropped or repeated
  // sample bends the tone by about A w, twenty times more.
  const double w = 2 * std::numbers::pi * ToneHz / DeviceHz;
  EXPECT_LT(worst_bend, 1.5 * Amplitude * w * w);
  // The ring's fill as the device comes for its buffer stays within 20 ms of its target (the
  // batches, the device's buffers and the resampler's own blocks come and go): a sample reaches
  // the device (ring, device buffer, the card's 10 ms flush) within 100 ms, and the ring keeps
  // more than the device's buffer and 5 ms.
  const uint32_t per_ms = DeviceHz / 1000;
  EXPECT_GE(fewest, (host::AudioOut::PrefillMs - 20) * per_ms);
  EXPECT_LE(most, (host::AudioOut::PrefillMs + 20) * per_ms);
  EXPECT_LT(most + pull + 10 * per_ms, 100 * per_ms);
  EXPECT_GT(fewest, pull + 5 * per_ms);
  // Once it has found the drift, the correction is its mirror, give or take a part in a
  // thousand (the batches and the device buffers jitter), and never more than its bound.
  const double drift = c.DevicePpm * 1e-6;
  EXPECT_GT(lowest_correction, -drift - 1e-3);
  EXPECT_LT(highest_correction, -drift + 1e-3);
  EXPECT_LE(std::max(-lowest_correction, highest_correction), host::AudioOut::MaxCorrection);
}

INSTANTIATE_TEST_SUITE_P(Devices, SpeakersOnTheirOwnClock,
                         ::testing::Values(DriftCase{0, 30}, DriftCase{100, 30}, DriftCase{-100, 30},
                                           DriftCase{3000, 10}, DriftCase{-3000, 10}),
                         [](const ::testing::TestParamInfo<DriftCase>& p) {
                           int ppm = p.param.DevicePpm;
                           return ppm == 0 ? std::string("Exact")
                                           : (ppm < 0 ? "Slow" : "Fast") + std::to_string(std::abs(ppm)) + "ppm";
                         });

}  // namespace
