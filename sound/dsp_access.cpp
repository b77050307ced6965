// SPDX-License-Identifier: MIT
#include "sound/dsp_access.h"

#include "pc/ports.h"
#include "sound/driver_state.h"

namespace sound {

namespace {

// Decimal text of a byte without leading zeros.
PString Decimal(uint8_t value) {
  char digits[3];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value = static_cast<uint8_t>(value / 10);
  } while (value != 0);
  PString text;
  while (n > 0) text.Append(std::string_view(&digits[--n], 1));
  return text;
}

}  // namespace

uint16_t CardPort(uint16_t offset) { return static_cast<uint16_t>(Driver().BasePort + offset); }

void DspWrite(uint8_t value) {
  uint16_t counter = 0;
  while ((pc::In8(CardPort(DspWriteStatusPort)) & DspBusyBit) && counter < DspPollLimit) ++counter;
  if (counter < DspPollLimit) pc::Out8(CardPort(DspWritePort), value);
}

uint8_t DspRead() {
  // The driver waits on the data port itself: after a reset it holds AAh, and any other value
  // counts as the answer.
  uint16_t counter = 0;
  while (pc::In8(CardPort(DspReadDataPort)) == DspResetAnswer && counter < DspPollLimit) ++counter;
  if (counter < DspPollLimit) return pc::In8(CardPort(DspReadDataPort));
  return DspTimeoutByte;
}

bool DspReset() {
  pc::Out8(CardPort(DspResetPort), 1);
  // The pause between the two writes is an empty loop of 99 rounds: program computation
  // costs no virtual time, and the card takes a reset pulse of any length.
  pc::Out8(CardPort(DspResetPort), 0);
  uint8_t last = 0;
  for (uint8_t round = 0; round < DspResetRounds && last != DspResetAnswer; ++round) {
    pc::In8(CardPort(DspReadStatusPort));
    last = pc::In8(CardPort(DspReadDataPort));
  }
  return last == DspResetAnswer;
}

bool ScanBasePort() {
  SbDriverState& driver = Driver();
  if (driver.CardFound) return true;
  for (uint16_t port = driver.ScanFirst; port <= driver.ScanLast && !driver.CardFound;
       port = static_cast<uint16_t>(port + BasePortStep)) {
    driver.BasePort = port;
    driver.CardFound = DspReset();
  }
  return driver.CardFound;
}

PString VersionText(uint8_t major, uint8_t minor) {
  PString text = Decimal(major);
  text.Append(".");
  PString minor_text = Decimal(minor);
  if (minor <= 9) text.Append("0");
  text.Append(minor_text.View().substr(0, 2));
  text.Length = text.Length > 5 ? 5 : text.Length;
  return text;
}

void ReadDspVersion() {
  SbDriverState& driver = Driver();
  DspWrite(DspGetVersion);
  driver.DspMajor = DspRead();
  driver.DspMinor = DspRead();
  driver.DspVersionText = VersionText(driver.DspMajor, driver.DspMinor);
}

void SetTimeConstant(uint8_t tc) {
  DspWrite(DspSetTimeConstant);
  DspWrite(tc);
}

}  // namespace sound
