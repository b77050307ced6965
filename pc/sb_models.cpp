#include "pc/sb_models.h"

#include <array>

namespace pc::sb {

namespace {

// The Pro's 3-bit volume levels. Only the ends and the reset level (4: -11 dB) are documented;
// the steps between follow the usual measured curve.
constexpr double ProLevelDb[8] = {-46, -27, -21, -16, -11, -7, -3, 0};

// The 16's 5-bit levels: 2 dB steps, level 0 at -62 dB (not a mute).
constexpr std::array<double, 32> Sb16Levels() {
  std::array<double, 32> db{};
  for (int n = 0; n < 32; ++n) db[n] = -62.0 + 2.0 * n;
  return db;
}
constexpr std::array<double, 32> Sb16LevelDb = Sb16Levels();

// The line output's AC coupling, a corner per row: the 16 measures flat to 20 Hz within 0.3 dB
// (a 1st-order corner at 5 Hz or below); the first card's schematic puts its line-level corners
// below 2 Hz (1.6 Hz). The 2.0 (as the first card) and the Pro (as the 16) are provisional.
constexpr double Sb16CouplingHz = 5.0;
constexpr double ProCouplingHz = 5.0;
constexpr double Sb2CouplingHz = 1.6;
constexpr double Sb1CouplingHz = 1.6;

constexpr double Butterworth = 0.70710678118654752;

constexpr AnalogFigures NoAnalog{0, 0, false, 0, 0, 0, 0, 0};

// The speaker levels bring every card's main scene to about -20 LUFS (tools/loudness).
constexpr CardModelRow Rows[] = {
    {CardModel::Sb16, "sb16", "Sound Blaster 16", 4, 5, MixerKind::Sb16, false, 0x7F, StereoMethod::CommandMode,
     true, false, 0xC0, Sb16LevelDb.data(), 32,
     // Anti-imaging: steep at half the rate (order provisional); shelves at 350 Hz / 3.5 kHz
     // (provisional: the only figures anyone has published).
     {0, 0, false, 0.5, 8, 350.0, 3500.0, Sb16CouplingHz}, 2.5},
    {CardModel::Pro, "pro", "Sound Blaster Pro", 3, 2, MixerKind::Pro, true, 0x2A, StereoMethod::MixerSwitch,
     true, true, 0x99, ProLevelDb, 8,
     // 3.2 kHz documented; the Q is provisional (Butterworth).
     {3200.0, Butterworth, true, 0, 0, 0, 0, ProCouplingHz}, 12.5},
    {CardModel::Sb2, "sb2", "Sound Blaster 2.0", 2, 1, MixerKind::None, true, 0x2A, StereoMethod::None,
     true, true, 0, nullptr, 0,
     // 4.8 kHz Butterworth: provisional (another emulator's choice; nobody has published a
     // schematic or a measurement of the card).
     {4800.0, Butterworth, false, 0, 0, 0, 0, Sb2CouplingHz}, 1.0},
    {CardModel::Sb1, "sb1", "Sound Blaster 1.5", 1, 5, MixerKind::None, true, 0x2A, StereoMethod::None,
     false, true, 0, nullptr, 0,
     // The clone schematic's Sallen-Key stage: f0 about 4.0 kHz, Q about 1.0.
     {4000.0, 1.0, false, 0, 0, 0, 0, Sb1CouplingHz}, 1.0},
    {CardModel::None, "none", "no sound card", 0, 0, MixerKind::None, false, 0, StereoMethod::None, false, false, 0,
     nullptr, 0, NoAnalog, 0.0},
};

}  // namespace

std::span<const CardModelRow> CardModels() { return Rows; }

const CardModelRow& ModelRow(CardModel model) {
  for (const CardModelRow& row : Rows)
    if (row.Model == model) return row;
  return Rows[std::size(Rows) - 1];
}

const CardModelRow* ModelByWord(std::string_view word) {
  for (const CardModelRow& row : Rows)
    if (word == row.Word) return &row;
  return nullptr;
}

}  // namespace pc::sb
