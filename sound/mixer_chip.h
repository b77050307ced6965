// SPDX-License-Identifier: MIT
#pragma once
// The mixer chip of Pro-class and 16-class cards: detection, the tone settings, balance and
// the Pro's stereo switch. The master volume, which a card without a chip gets in software
// through the player, is music::MixerMasterVolume (music/master_volume.h).

#include <cstdint>

namespace sound {

// Registers.
constexpr uint8_t MixerResetReg = 0x00;
constexpr uint8_t ProBalanceReg = 0x02;
constexpr uint8_t ProInputReg = 0x0C;   // bit 3 high input filter
constexpr uint8_t ProOutputReg = 0x0E;  // bit 1 stereo, bit 5 output filter off
constexpr uint8_t ProMasterReg = 0x22;  // also the detection register
constexpr uint8_t Sb16MasterLeftReg = 0x30, Sb16MasterRightReg = 0x31;
constexpr uint8_t Sb16VoiceLeftReg = 0x32, Sb16VoiceRightReg = 0x33;
constexpr uint8_t Sb16TrebleLeftReg = 0x44, Sb16TrebleRightReg = 0x45;
constexpr uint8_t Sb16BassLeftReg = 0x46, Sb16BassRightReg = 0x47;

constexpr uint8_t ProHighInputFilter = 0x08;
constexpr uint8_t ProStereoBit = 0x02;
constexpr uint8_t ProOutputFilterOff = 0x20;
constexpr uint8_t MixerTestValue = 0xF3;

void MixerWrite(uint8_t reg, uint8_t value);
uint8_t MixerRead(uint8_t reg);
void MixerReset();
bool DetectMixer();
void MixerToneBoost();
void MixerToneFlat();
void MixerBalance(uint8_t level);  // 0..24
void MixerSetStereo();

}  // namespace sound
