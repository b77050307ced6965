// SPDX-License-Identifier: MIT
#include "capture/frame_dump.h"

#include <cstdio>

#include "capture/output_file.h"
#include "capture/png.h"
#include "pc/vga.h"
#include "process/failure.h"

namespace host {

// The sweep reads the member, since the parameter has already been moved from.
FrameDump::FrameDump(std::string directory) : directory_(std::move(directory)) { RemoveStaleTemporariesIn(directory_); }

void FrameDump::FramePresented(int64_t now_ns, const pc::VideoState& vga) {
  char name[64];
  // Whole microseconds, the remainder dropped: a first frame at 1,234,567 ns becomes
  // /frame-000000-000000001234us.png. The zero padding lets names sort in frame order up to number
  // 999999.
  std::snprintf(name, sizeof name, "/frame-%06u-%012lldus.png", count_, static_cast<long long>(now_ns / 1000));
  std::string error;
  PngExtras extras;
  extras.SweepStale = false;  // swept once, at the start
  if (!WriteIndexedPng(directory_ + name, 320, 200, vga.Graphics, vga.Dac, error, extras))
    Fail("mode13: --dump-frames: " + error);
  ++count_;
}

}  // namespace host
