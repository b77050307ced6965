// SPDX-License-Identifier: MIT
// A card on IRQ 10, served through the second interrupt controller: playback goes on block
// after block only if each of the card's interrupts ends with an EOI to both controllers.

#include "music/lifecycle.h"
#include "music/prepare.h"
#include "pc/pic.h"
#include "player_fixture.h"
#include "sound_fixture.h"

namespace {

using player_test::SteadyModule;
using sound_test::Card;
using sound_test::SoundTest;

TEST_F(SoundTest, CardOnIrq10PlaysBlockAfterBlockWithAnEoiToEachController) {
  struct Case {
    uint8_t Irq;
    size_t EoisToTheSecond;  // per card interrupt
  };
  for (const Case c : {Case{5, 0}, Case{10, 1}}) {
    SCOPED_TRACE(static_cast<int>(c.Irq));
    Boot(Card(pc::CardModel::Sb2, 0x220, c.Irq));
    ASSERT_TRUE(music::InitDriver());
    ASSERT_EQ(Driver().Irq, c.Irq);
    std::vector<uint8_t> module = SteadyModule();
    ASSERT_EQ(music::PrepareModule(module.data(), static_cast<uint16_t>(module.size()), 22), 0);
    Record();
    music::StartPlayback();
    pc::BusyWait(1'000'000'000);
    auto log = Stop();
    music::StopPlayback();

    // Every block start resets the 8237's flip-flop; a block lasts about 107 ms.
    const size_t blocks = Writes(log, 0x0C).size();
    EXPECT_GE(blocks, 9u) << "playback stalled: a controller still has the card's line in service";
    // Each card interrupt (one per block after the first) sends one EOI to the second
    // controller on IRQ 10, none on IRQ 5; the first controller's are checked by what is left in
    // service.
    const std::vector<uint8_t> second = Writes(log, 0xA0);
    EXPECT_EQ(second.size(), (blocks - 1) * c.EoisToTheSecond);
    for (uint8_t v : second) EXPECT_EQ(v, 0x20);
    EXPECT_EQ(pc::pic::InService(true), 0);
    EXPECT_EQ(pc::pic::InService(false), 0);
  }
}

}  // namespace
