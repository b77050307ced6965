// SPDX-License-Identifier: MIT
// The vector level switch (MODE13_CPU) and what it picks for the blits and the mixer.

#include <gtest/gtest.h>

#include "common/cpu_level.h"
#include "gfx/blit_paths.h"
#include "player/channel_mixer.h"

namespace {

using cpu::Level;

TEST(CpuLevel, ASettingNamesALevelAndNeverRaisesItAboveTheProcessors) {
  struct Case {
    const char* Setting;
    Level Detected, Expected;
  } cases[] = {
      {nullptr, Level::Avx512, Level::Avx512},  {nullptr, Level::Avx2, Level::Avx2},
      {"avx512", Level::Avx512, Level::Avx512}, {"avx2", Level::Avx512, Level::Avx2},
      {"sse2", Level::Avx512, Level::Sse2},     {"scalar", Level::Avx512, Level::Scalar},
      {"avx512", Level::Avx2, Level::Avx2},     {"avx2", Level::Sse2, Level::Sse2},
      {"avx512", Level::Scalar, Level::Scalar}, {"AVX2", Level::Avx512, Level::Avx512},
      {"", Level::Avx2, Level::Avx2},           {"avx", Level::Avx512, Level::Avx512},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cpu::Choose(c.Setting, c.Detected), c.Expected)
        << (c.Setting ? c.Setting : "(unset)") << " on " << cpu::Name(c.Detected);
  for (Level l : {Level::Scalar, Level::Sse2, Level::Avx2, Level::Avx512}) EXPECT_EQ(cpu::Parse(cpu::Name(l)), l);
}

// At every level up to the processor's, both the blits and the mixer take a version of at most
// that level that runs here; at the processor's own level the mixer's is the fastest.
TEST(CpuLevel, EachLevelPicksARunnableVersionOfAtMostThatLevel) {
  for (Level l = Level::Scalar; l <= cpu::Detected(); l = static_cast<Level>(static_cast<int>(l) + 1)) {
    SCOPED_TRACE(cpu::Name(l));
    const gfx::BlitPath& blit = gfx::FastestBlitPath(l);
    const player::MixerPath& mixer = player::FastestMixerPath(l);
    EXPECT_LE(blit.Level, l);
    EXPECT_TRUE(blit.Supported());
    EXPECT_LE(mixer.Level, l);
    EXPECT_TRUE(mixer.Supported());
  }
  EXPECT_EQ(&player::ActiveMixerPath(), &player::FastestMixerPath(cpu::Chosen()));
  for (const player::MixerPath& p : player::MixerPaths())
    if (p.Supported()) {
      EXPECT_EQ(&player::FastestMixerPath(cpu::Detected()), &p);
      break;
    }
  EXPECT_STREQ(player::MixerPaths().back().Name, "scalar");
}

}  // namespace
