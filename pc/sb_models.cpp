// SPDX-License-Identifier: MIT
#include "pc/sb_models.h"

#include <array>
#include <numbers>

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

// The first card's parts, from the clone's schematic (docs/sound.md).
//
// Its reconstruction filter, a unity-gain Sallen-Key low-pass: R10 from the DAC's I-to-V stage
// into R11, C51 from the R10/R11 node back to the output, C35 and R12 from the follower's input
// to ground. R12 makes it a divider as well (about -1.8 dB at DC, a loss the row does not
// carry: its low-pass has unity gain), which raises the corner and lowers the Q of the plain
// two-resistor stage:
//   f0 = sqrt(k / (R10 R11 C51 C35)) / 2 pi,  k = 1 + (R10 + R11) / R12
//   Q  = sqrt(k R10 R11 C51 C35) / (C35 (R10 + R11) + R10 R11 C51 / R12)
// (4.02 kHz and 1.02).
constexpr double Sb1R10 = 39e3, Sb1R11 = 68e3, Sb1R12 = 470e3;  // ohms
constexpr double Sb1C51 = 2.2e-9, Sb1C35 = 330e-12;             // farads
// Its line-level coupling: 10 uF into the 10 kOhm at the top of the volume pot (1.59 Hz).
constexpr double Sb1CouplingC = 10e-6, Sb1CouplingR = 10e3;

// sqrt for the constant rows (std::sqrt is not constexpr): Newton's iteration from above.
constexpr double Sqrt(double x) {
  double r = x > 1 ? x : 1;
  for (double next = (r + x / r) / 2; next < r; next = (r + x / r) / 2) r = next;
  return r;
}

constexpr double SallenKeyK = 1 + (Sb1R10 + Sb1R11) / Sb1R12;
constexpr double SallenKeyRrCc = Sb1R10 * Sb1R11 * Sb1C51 * Sb1C35;
constexpr double Sb1LowPassHz = Sqrt(SallenKeyK / SallenKeyRrCc) / (2 * std::numbers::pi);
constexpr double Sb1LowPassQ =
    Sqrt(SallenKeyK * SallenKeyRrCc) / (Sb1C35 * (Sb1R10 + Sb1R11) + Sb1R10 * Sb1R11 * Sb1C51 / Sb1R12);
constexpr double Sb1CouplingHz = 1 / (2 * std::numbers::pi * Sb1CouplingR * Sb1CouplingC);

// The line output's AC coupling of the others: the 16 measures flat to 20 Hz within 0.3 dB (a
// 1st-order corner at 5 Hz or below). The 2.0 (as the first card) and the Pro (as the 16) are
// provisional.
constexpr double Sb16CouplingHz = 5.0;
constexpr double ProCouplingHz = Sb16CouplingHz;
constexpr double Sb2CouplingHz = Sb1CouplingHz;

constexpr double Butterworth = 0.70710678118654752;

// The speaker levels bring every card's main scene to about -20 LUFS (measured by
// tests/program_line_out_test.cpp with ffmpeg's EBU R 128 filter).
constexpr CardModelRow Rows[] = {
    {
        .Model = CardModel::Sb16,
        .Word = "sb16",
        .Name = "Sound Blaster 16",
        .DspMajor = 4,
        .DspMinor = 5,
        .Mixer = MixerKind::Sb16,
        .AliasBit0 = false,
        .StatusLowBits = 0x7F,
        .Stereo = StereoMethod::CommandMode,
        .HighSpeed = true,
        .SpeakerMutes = false,
        .ResetVolume = 0xC0,
        .LevelDb = Sb16LevelDb.data(),
        .Levels = 32,
        // Anti-imaging: steep at half the rate (order provisional); shelves at 350 Hz / 3.5 kHz
        // (provisional: the only figures anyone has published).
        .Analog = {.AntiImagingPerRate = 0.5,
                   .AntiImagingOrder = 8,
                   .BassShelfHz = 350.0,
                   .TrebleShelfHz = 3500.0,
                   .CouplingHz = Sb16CouplingHz},
        .SpeakerDb = 2.5,
    },
    {
        .Model = CardModel::Pro,
        .Word = "pro",
        .Name = "Sound Blaster Pro",
        .DspMajor = 3,
        .DspMinor = 2,
        .Mixer = MixerKind::Pro,
        .AliasBit0 = true,
        .StatusLowBits = 0x2A,
        .Stereo = StereoMethod::MixerSwitch,
        .HighSpeed = true,
        .SpeakerMutes = true,
        .ResetVolume = 0x99,
        .LevelDb = ProLevelDb,
        .Levels = 8,
        // 3.2 kHz documented; the Q is provisional (Butterworth).
        .Analog =
            {.LowPassHz = 3200.0, .LowPassQ = Butterworth, .LowPassSwitchable = true, .CouplingHz = ProCouplingHz},
        .SpeakerDb = 12.5,
    },
    {
        .Model = CardModel::Sb2,
        .Word = "sb2",
        .Name = "Sound Blaster 2.0",
        .DspMajor = 2,
        .DspMinor = 1,
        .Mixer = MixerKind::None,
        .AliasBit0 = true,
        .StatusLowBits = 0x2A,
        .Stereo = StereoMethod::None,
        .HighSpeed = true,
        .SpeakerMutes = true,
        // 4.8 kHz Butterworth: provisional (another emulator's choice; nobody has published a
        // schematic or a measurement of the card).
        .Analog = {.LowPassHz = 4800.0, .LowPassQ = Butterworth, .CouplingHz = Sb2CouplingHz},
        .SpeakerDb = 1.0,
    },
    {
        .Model = CardModel::Sb1,
        .Word = "sb1",
        .Name = "Sound Blaster 1.5",
        .DspMajor = 1,
        .DspMinor = 5,
        .Mixer = MixerKind::None,
        .AliasBit0 = true,
        .StatusLowBits = 0x2A,
        .Stereo = StereoMethod::None,
        .HighSpeed = false,
        .SpeakerMutes = true,
        .Analog = {.LowPassHz = Sb1LowPassHz, .LowPassQ = Sb1LowPassQ, .CouplingHz = Sb1CouplingHz},
        .SpeakerDb = 1.0,
    },
    {
        .Model = CardModel::None,
        .Word = "none",
        .Name = "no sound card",
    },
};

}  // namespace

std::span<const CardModelRow> CardModels() { return Rows; }

const CardModelRow& ModelRow(CardModel model) {
  for (const CardModelRow& row : Rows)
    if (row.Model == model) return row;
  return Rows[std::size(Rows) - 1];
}

const char* DefaultCardWord() { return ModelRow(CardConfig{}.Model).Word; }

const CardModelRow* ModelByWord(std::string_view word) {
  for (const CardModelRow& row : Rows)
    if (word == row.Word) return &row;
  return nullptr;
}

}  // namespace pc::sb
