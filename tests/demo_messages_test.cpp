// SPDX-License-Identifier: MIT
// The colour accents of PrintAccented, character by character on the text screen.

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "demo/messages.h"
#include "pc/machine.h"
#include "test_sinks.h"

namespace {

struct AccentCase {
  const char* text;
  uint8_t base;
  const char* colours;  // per character, hex digits
};

class Accents : public ::testing::TestWithParam<AccentCase> {};

TEST_P(Accents, PerCharacter) {
  testing_sinks::RecordingText text;
  pc::MachineConfig config;
  config.Text = &text;
  pc::Boot(config);
  console::ConsoleInit();
  console::SetTextColour(9);  // what a leading space keeps
  demo::PrintAccented(PString::From(GetParam().text), GetParam().base);
  std::string colours;
  for (const auto& cell : text.cells) colours += "0123456789ABCDEF"[cell.Attribute & 0x0F];
  EXPECT_EQ(colours, GetParam().colours);
  EXPECT_EQ(text.Written(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Words, Accents,
                         ::testing::Values(AccentCase{"TRouBLeS,", 4, "FC4444444"},
                                           // A run of spaces keeps the colour in use; the next word starts white.
                                           AccentCase{"ab   cd", 4, "FCCCCFC"}, AccentCase{" x", 2, "9F"},
                                           // Base 7: white is also base + 8, so the second character is already 7.
                                           AccentCase{"abc d", 7, "F777F"},
                                           // The square and a quotation mark are parts of words.
                                           AccentCase{"\xFE Back", 2, "FFFA22"}, AccentCase{"\"/SB\"", 5, "FD555"},
                                           AccentCase{"", 4, ""}));

}  // namespace
