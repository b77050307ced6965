/*
 * Writes each presented frame to its own PNG; a failed write goes to Fail, and the count still
 * advances.
 */
#include "host/frame_dump.h"

#include <cstdio>

#include "host/failure.h"
#include "host/png.h"
#include "pc/vga.h"

namespace host {

void FrameDump::FramePresented(int64_t now_ns, const pc::VideoState& vga) {
  char name[64];
  // A now_ns of 1500000 gives 000000001500us.
  std::snprintf(name, sizeof name, "/frame-%06u-%012lldus.png", count_, static_cast<long long>(now_ns / 1000));
  std::string error;
  if (!WriteIndexedPng(directory_ + name, 320, 200, vga.Graphics, vga.Dac, error)) Fail("mode13: " + error);
  ++count_;
}

}  // namespace host
