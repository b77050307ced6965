// SPDX-License-Identifier: MIT
// The retrace waits end at exactly the read at which they end when every read of the poll is
// made (the bus makes every read while it records them), from start times all over the frame:
// in the display, in the blanking of a line, just before, inside and just after the retrace.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gfx/vga_services.h"
#include "pc/machine.h"
#include "pc/ports.h"
#include "pc/vga.h"

namespace {

// Virtual time at which the wait returned, started `start_ns` after boot.
int64_t EndOfWait(void (*wait)(), int64_t start_ns, bool every_read) {
  pc::MachineConfig config;
  config.Card.Model = pc::CardModel::None;
  pc::Boot(config);
  std::vector<pc::PortAccess> log;
  pc::BusyWait(start_ns);
  if (every_read) pc::RecordPorts(&log);
  wait();
  pc::RecordPorts(nullptr);
  return pc::NowNs();
}

TEST(RetraceWait, EndsAtTheSameReadAsWhenEveryReadIsMade) {
  const int64_t frame = pc::vga::RetraceStartNs(1) - pc::vga::RetraceStartNs(0);
  const int64_t retrace = pc::vga::RetraceStartNs(3);
  const int64_t line = frame / pc::vga::LinesPerFrame;
  const int64_t starts[] = {0,
                            1,
                            7'777,
                            line / 2,
                            retrace - 2 * line,
                            retrace - 1'500,
                            retrace - 1,
                            retrace,
                            retrace + 1'000,
                            retrace + line,
                            retrace + 2 * line - 500,
                            retrace + 2 * line + 10,
                            retrace + frame / 2,
                            5 * frame + 333};
  for (int64_t start : starts)
    for (void (*wait)() : {gfx::WaitRetraceStart, gfx::WaitRetraceEnd}) {
      const int64_t made = EndOfWait(wait, start, true), skipped = EndOfWait(wait, start, false);
      EXPECT_EQ(skipped, made) << "start " << start << (wait == gfx::WaitRetraceStart ? " start" : " end");
    }
}

}  // namespace
