// SPDX-License-Identifier: MIT
#include "pc/sb_mixer_registers.h"

#include <cmath>

#include "pc/sb_models.h"
#include "pc/sb_playback.h"

namespace pc::sb {

namespace {

// Pro class register file, indexed by (index & 2Eh) after the mirror of 30h-3Fh.
constexpr uint8_t ProReadOnes = 0x11;  // bits 4 and 0 always read 1
constexpr uint8_t ProVoice = 0x04, ProMic = 0x0A, ProInput = 0x0C, ProOutput = 0x0E, ProMaster = 0x22, ProFm = 0x26,
                  ProCd = 0x28, ProLine = 0x2E, ProUnused02 = 0x02, ProUnused06 = 0x06;
constexpr uint8_t ProStereoBit = 0x02;
constexpr uint8_t ProFilterOffBit = 0x20;

// 16 class registers.
constexpr uint8_t Sb16MasterLeft = 0x30, Sb16MasterRight = 0x31, Sb16VoiceLeft = 0x32, Sb16VoiceRight = 0x33;
constexpr uint8_t Sb16Mic = 0x3A, Sb16IrqSelect = 0x80, Sb16DmaSelect = 0x81, Sb16IrqStatus = 0x82;
constexpr uint8_t Sb16OutputGainLeft = 0x41, Sb16OutputGainRight = 0x42;
constexpr uint8_t Sb16TrebleLeft = 0x44, Sb16TrebleRight = 0x45, Sb16BassLeft = 0x46, Sb16BassRight = 0x47;

struct State {
  const CardModelRow* Row = nullptr;
  uint8_t Irq = 5;
  uint8_t Dma = 1;
  // A write to register 00h clears Regs but not this, so the next data access still goes to
  // register 00h until a new index is written.
  uint8_t Index = 0;
  uint8_t Regs[256] = {};
};
State g;

bool IsPro() { return g.Row->Mixer == MixerKind::Pro; }
bool Is16() { return g.Row->Mixer == MixerKind::Sb16; }

void ResetPro() {
  for (uint8_t& r : g.Regs) r = 0;
  g.Regs[ProUnused02] = 0x99;
  g.Regs[ProVoice] = g.Row->ResetVolume;
  g.Regs[ProUnused06] = 0x19;
  g.Regs[ProMic] = 0x11;
  g.Regs[ProInput] = 0x11;
  // 11h is just the two bits that always read 1: stereo is off and the output filter is in.
  g.Regs[ProOutput] = 0x11;
  g.Regs[ProMaster] = g.Row->ResetVolume;
  g.Regs[ProFm] = g.Row->ResetVolume;
  g.Regs[ProCd] = 0x11;
  g.Regs[ProLine] = 0x11;
}

void Reset16() {
  for (uint8_t& r : g.Regs) r = 0;
  // C0h is level 24 once shifted right by 3, which the model table puts at -14 dB. 36h-3Ah keep
  // the zero from the loop above.
  for (int i = 0x30; i <= 0x35; ++i) g.Regs[i] = g.Row->ResetVolume;
  g.Regs[0x3C] = 0x1F;
  g.Regs[0x3D] = 0x15;
  g.Regs[0x3E] = 0x0B;
  for (int i = 0x44; i <= 0x47; ++i) g.Regs[i] = 0x80;
}

// Pro register index after the decoding the chip does.
uint8_t ProIndex(uint8_t index) {
  index &= 0xFE;  // bit 0 ignored
  // Index 33h becomes 32h and then 22h, the master volume.
  if (index >= 0x30 && index <= 0x3F) index = static_cast<uint8_t>(index - 0x10);
  return index;
}

// Bits a Pro register keeps; the others read as written-through ones or zeros.
uint8_t ProWritable(uint8_t index) {
  switch (index) {
    case ProMic: return 0x06;
    case ProInput: return 0x2E;
    case ProOutput: return 0x22;
    case ProVoice:
    case ProMaster:
    case ProFm:
    case ProCd:
    case ProLine:
    case ProUnused02:
    case ProUnused06: return 0xEE;
    // Zero also marks an index with no register behind it: below 40h such an index reads 11h and
    // stores nothing but zero.
    default: return 0x00;
  }
}

uint8_t ProRead(uint8_t index) {
  uint8_t i = ProIndex(index);
  if (i >= 0x40 || ProWritable(i) == 0) return i >= 0x40 ? 0xFF : ProReadOnes;
  return static_cast<uint8_t>(g.Regs[i] | ProReadOnes);
}

void ProWrite(uint8_t index, uint8_t value) {
  uint8_t i = ProIndex(index);
  // Index 01h resets the chip too, because ProIndex has dropped bit 0.
  if (i == 0x00) {
    ResetPro();
    return;
  }
  // The fixed ones are masked out here and put back by ProRead: FFh written to 04h is stored as
  // EEh and reads FFh.
  if (i < 0x40) g.Regs[i] = static_cast<uint8_t>(value & ProWritable(i));
}

// The 16's 5-bit pair behind a Pro-compatible nibble register, or 0 when there is none.
uint8_t Sb16PairOf(uint8_t index) {
  switch (index) {
    // This is the left side's register; callers find the right side's at the next index.
    case 0x04: return 0x32;  // voice
    case 0x22: return 0x30;  // master
    case 0x26: return 0x34;  // MIDI
    case 0x28: return 0x36;  // CD
    case 0x2E: return 0x38;  // line
    default: return 0;
  }
}

bool Sb16Stored(uint8_t index) { return (index >= 0x30 && index <= 0x47); }

uint8_t Sb16Read(uint8_t index) {
  if (uint8_t pair = Sb16PairOf(index)) return static_cast<uint8_t>((g.Regs[pair] & 0xF0) | g.Regs[pair + 1] >> 4);
  switch (index) {
    // The two bits live in bits 7-6 of 3Ah, so 04h is stored as 80h. A finer level written
    // straight to 3Ah shows only its top two bits here.
    case 0x0A: return static_cast<uint8_t>((g.Regs[Sb16Mic] >> 5) & 0x06);
    case Sb16IrqSelect: {
      switch (g.Irq) {
        case 2: return 0x01;
        case 5: return 0x02;
        case 7: return 0x04;
        case 10: return 0x08;
        default: return 0x00;
      }
    }
    // DMA 1 reads 02h and DMA 3 reads 08h. The mask keeps the shift within the byte.
    case Sb16DmaSelect: return static_cast<uint8_t>(1u << (g.Dma & 7));
    case Sb16IrqStatus: return IrqPending() ? 0x01 : 0x00;
    default: return Sb16Stored(index) ? g.Regs[index] : 0x00;
  }
}

void Sb16Write(uint8_t index, uint8_t value) {
  if (index == 0x00) {
    Reset16();
    return;
  }
  // 9Ah written to 22h stores 98h on the left and A8h on the right. Sb16Read takes the high nibble
  // of each and gives 9Ah back, so the added low bit never shows in the nibble view.
  if (uint8_t pair = Sb16PairOf(index)) {
    // A nibble n becomes the 5-bit level (n << 1) | 1, kept in bits 7-3.
    g.Regs[pair] = static_cast<uint8_t>((((value >> 4) << 1) | 1) << 3);
    g.Regs[pair + 1] = static_cast<uint8_t>((((value & 0x0F) << 1) | 1) << 3);
    return;
  }
  if (index == 0x0A) {
    g.Regs[Sb16Mic] = static_cast<uint8_t>((value & 0x06) << 5);
    return;
  }
  // 80h-82h are outside the stored range, so writing them changes nothing and the IRQ and DMA
  // choice stays as MixerBoot set it.
  if (!Sb16Stored(index)) return;
  // Levels up to 3Ah lose bits 2-0, while the switches, gains and tone registers above keep the
  // whole byte.
  g.Regs[index] = index <= Sb16Mic ? static_cast<uint8_t>(value & 0xF8) : value;
}

// The mean of two sides' gains, in dB.
double SidesDb(double left_db, double right_db) {
  // Averages amplitudes, not decibels: sides at 0 and -46 dB give about -6 dB, where a mean of the
  // dB figures would give -23.
  return 20 * std::log10((std::pow(10.0, left_db / 20) + std::pow(10.0, right_db / 20)) / 2);
}

// A tone nibble: 0-7 is -14..0 dB, 8-15 is 0..+14 dB.
double ToneDb(uint8_t reg) {
  int n = reg >> 4;
  // Nibbles 7 and 8 both mean 0 dB, hence the two offsets: 5 gives -4 dB and 15 gives +14 dB.
  return n <= 7 ? 2.0 * (n - 7) : 2.0 * (n - 8);
}

MixerLevels ProLevels() {
  const double* db = g.Row->LevelDb;
  // The shifts skip bits 4 and 0, so it does not matter that a reset stores them as ones and a
  // write as zeros. 99h gives level 4 on both sides, and master plus voice then make -22 dB.
  auto left = [db](uint8_t r) { return db[r >> 5]; };
  auto right = [db](uint8_t r) { return db[(r >> 1) & 7]; };
  MixerLevels levels;
  levels.VolumeDb =
      SidesDb(left(g.Regs[ProMaster]) + left(g.Regs[ProVoice]), right(g.Regs[ProMaster]) + right(g.Regs[ProVoice]));
  levels.FilterBypassed = g.Regs[ProOutput] & ProFilterOffBit;
  return levels;
}

MixerLevels Sb16Levels() {
  const double* db = g.Row->LevelDb;
  // A byte shifted right by 3 is at most 31, so this needs a row with 32 levels; the Pro's table
  // has only 8.
  auto level = [db](uint8_t r) { return db[r >> 3]; };
  auto gain = [](uint8_t r) { return 6.0 * (r >> 6); };
  MixerLevels levels;
  levels.VolumeDb = SidesDb(level(g.Regs[Sb16MasterLeft]) + level(g.Regs[Sb16VoiceLeft]),
                            level(g.Regs[Sb16MasterRight]) + level(g.Regs[Sb16VoiceRight]));
  levels.OutputGainDb = SidesDb(gain(g.Regs[Sb16OutputGainLeft]), gain(g.Regs[Sb16OutputGainRight]));
  // Tone is averaged directly in dB, unlike volume and gain: +14 on the left and 0 on the right
  // give +7.
  levels.TrebleDb = (ToneDb(g.Regs[Sb16TrebleLeft]) + ToneDb(g.Regs[Sb16TrebleRight])) / 2;
  levels.BassDb = (ToneDb(g.Regs[Sb16BassLeft]) + ToneDb(g.Regs[Sb16BassRight])) / 2;
  return levels;
}

}  // namespace

void MixerBoot(CardModel model, uint8_t irq, uint8_t dma) {
  g = State{};
  g.Row = &ModelRow(model);
  g.Irq = irq;
  g.Dma = dma;
  // The row has to be set by now: IsPro and Is16 read its mixer kind, and the resets take their
  // volume from it.
  if (IsPro()) ResetPro();
  if (Is16()) Reset16();
}

void MixerWriteIndex(uint8_t index) { g.Index = index; }

uint8_t MixerReadData() { return MixerRegister(g.Index); }

void MixerWriteData(uint8_t value) {
  if (IsPro()) ProWrite(g.Index, value);
  else if (Is16()) Sb16Write(g.Index, value);
}

bool MixerStereo() { return IsPro() && (g.Regs[ProOutput] & ProStereoBit); }

MixerLevels MixerOutputLevels() {
  if (IsPro()) return ProLevels();
  if (Is16()) return Sb16Levels();
  return {};
}

// Takes the index as an argument and leaves g.Index alone, so a caller can look at a register
// without moving the program's selection.
uint8_t MixerRegister(uint8_t index) {
  if (IsPro()) return ProRead(index);
  if (Is16()) return Sb16Read(index);
  return 0xFF;
}

}  // namespace pc::sb
