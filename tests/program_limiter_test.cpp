// SPDX-License-Identifier: MIT
// The limiter on the recording's track with the whole show: at every card's default level the
// music stays below the limiter's threshold (so the track is bit for bit what it was without
// one), and at the loudest speaker level, +24 dB, no sample reaches full scale.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "capture/limiter.h"
#include "pc/sb_models.h"
#include "recorded_track.h"

namespace {

using Model = pc::CardModel;

// The key that ends the main scene, 40 s into the show.
constexpr int64_t KeyNs = 40'000'000'000;

int Peak(const std::vector<int16_t>& track) {
  int peak = 0;
  for (int16_t s : track) peak = std::max(peak, std::abs(int{s}));
  return peak;
}

TEST(Limiter, LeavesEveryCardsDefaultTrackAlone) {
  for (const pc::sb::CardModelRow& row : pc::sb::CardModels()) {
    if (row.Model == Model::None) continue;
    std::vector<int16_t> track = recorded_track::WholeShow(row.Model, row.SpeakerDb, KeyNs);
    ASSERT_GT(track.size(), 48'000u * 40) << row.Word;
    EXPECT_LT(Peak(track), int(host::Limiter::Threshold * 32767)) << row.Word;
  }
}

TEST(Limiter, KeepsTheLoudestLevelOffFullScale) {
  std::vector<int16_t> track = recorded_track::WholeShow(Model::Sb16, 24, KeyNs);
  ASSERT_GT(track.size(), 48'000u * 40);
  EXPECT_LE(Peak(track), int(std::lround(host::Limiter::Threshold * 32767)));
  long limited = std::count_if(track.begin(), track.end(), [](int16_t s) { return std::abs(int{s}) > 26'000; });
  EXPECT_GT(limited, 1000);  // loud, and held there: the music is not simply quieter
}

}  // namespace
