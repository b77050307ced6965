// Card detection against the simulated cards and against fake ports on the recording bus:
// the base-port scan, the bounded DSP polls, the version, IRQ discovery and the hooked line.

#include <algorithm>
#include <array>

#include "pc/dos.h"
#include "pc/pic.h"
#include "sound/card_irq.h"
#include "sound/dsp.h"
#include "sound_fixture.h"

namespace {

using sound_test::Card;
using sound_test::SoundTest;
using Model = pc::CardModel;

TEST_F(SoundTest, DetectsEveryModelWithItsVersionMixerAndLine) {
  struct Case {
    Model model;
    uint16_t base;
    uint8_t irq;
    const char* version;
    bool mixer, pro, sb16;
  };
  const Case cases[] = {
      {Model::Sb16, 0x220, 5, "4.05", true, false, true},  {Model::Pro, 0x240, 7, "3.02", true, true, false},
      {Model::Sb2, 0x210, 3, "2.01", false, false, false}, {Model::Sb1, 0x280, 2, "1.05", false, false, false},
      {Model::Sb16, 0x200, 10, "4.05", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Boot(Card(c.model, c.base, c.irq));
    EXPECT_TRUE(sound::InitDriver());
    EXPECT_EQ(Sb().BasePort, c.base);
    EXPECT_EQ(Sb().Irq, c.irq);
    EXPECT_TRUE(Sb().IrqAnswered);
    EXPECT_EQ(std::string(Sb().DspVersionText.View()), c.version);
    EXPECT_EQ(Sb().MixerPresent, c.mixer);
    EXPECT_EQ(Sb().IsSbPro, c.pro);
    EXPECT_EQ(Sb().IsSb16, c.sb16);
    EXPECT_EQ(Sb().TimeConstant, 211);
    EXPECT_EQ(Sb().BlockLength, 66 * 44);
    EXPECT_TRUE(sound::DspReset());
  }
}

}  // namespace
