// SPDX-License-Identifier: MIT
#pragma once
// The card-model table: every fact that differs between the Sound Blaster models the PC can be
// fitted with, one row per model. The DSP, the mixer, playback, the analog stage, the command
// line and the host's speaker level all read their model's facts from here, so adding a card
// is adding a row (and its tests).
//
// Where the analog figures come from (docs/sound.md has the sources): the first card's
// low-pass is its reconstruction filter as a clone's schematic gives it, and so are its
// coupling corner; the Pro's corner is documented and the 16's coupling bounded by a
// measurement; the 2.0's low-pass, the 16's anti-imaging filter and shelf corners, the Pro
// filter's Q and the 2.0's and the Pro's coupling corners are provisional (nobody has published
// them; see the docs), and each is one constant of its row.

#include <cstdint>
#include <span>
#include <string_view>

#include "pc/machine.h"

namespace pc::sb {

enum class MixerKind : uint8_t { None, Pro, Sb16 };

// How a transfer plays stereo: through the Pro's output switch (mixer 0Eh bit 1, the program
// doubling the rate itself), or by the mode byte of the 16's C0h-C7h commands (two bytes, one
// per side, each sample period).
enum class StereoMethod : uint8_t { None, MixerSwitch, CommandMode };

// The analog stage between the DAC and the line output (pc/sb_analog.h). Frequencies in Hz;
// 0 (a field a row leaves out) means the row has no such filter.
struct AnalogFigures {
  double LowPassHz{};  // a fixed 2nd-order low-pass after the DAC
  double LowPassQ{};
  bool LowPassSwitchable{};     // the Pro's: bypassed while mixer 0Eh bit 5 is set
  double AntiImagingPerRate{};  // the 16's: a Butterworth low-pass at this fraction of the rate
  int AntiImagingOrder{};       // its order (even)
  double BassShelfHz{};         // the 16's tone controls (registers 44h-47h)
  double TrebleShelfHz{};
  double CouplingHz{};  // the line output's AC coupling, a 1st-order high-pass
};

// A row names its fields; one it leaves out is zero, false or nullptr.
struct CardModelRow {
  CardModel Model{};
  const char* Word{};              // the command line's word for it
  const char* Name{};              // the name shown
  uint8_t DspMajor{}, DspMinor{};  // the answer to E1h
  MixerKind Mixer{};
  bool AliasBit0{};         // the DSP ports ignore address bit 0 (7/B/D/F act as 6/A/C/E)
  uint8_t StatusLowBits{};  // the low seven bits of both status bytes
  StereoMethod Stereo{};
  bool HighSpeed{};         // knows 90h/91h
  bool SpeakerMutes{};      // D3h cuts the DAC from the output (on the 16 it is a flag only)
  uint8_t ResetVolume{};    // voice and master registers after a mixer reset
  const double* LevelDb{};  // gain of each volume level, lowest first (nullptr: no mixer)
  uint8_t Levels{};
  AnalogFigures Analog{};
  double SpeakerDb{};  // the host's default speaker level for this card
};

// The rows, in the order the command line lists them (the default first).
std::span<const CardModelRow> CardModels();
const CardModelRow& ModelRow(CardModel model);
// The row whose word is `word`, or nullptr.
const CardModelRow* ModelByWord(std::string_view word);
// The command line's word for the card a machine has unless told otherwise (CardConfig's model).
const char* DefaultCardWord();

}  // namespace pc::sb
