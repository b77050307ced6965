#include "demo/program.h"

#include "console/console.h"
#include "gfx/vga.h"
#include "memory/allocation.h"
#include "sound/driver_state.h"

namespace demo {

namespace {
State g;

void InitModules() {
  console::ConsoleInit();
  memory::Init();
}

void TestCommandLine() {
  if (console::FirstParameter().Length != 0) {
    sound::Sb().Cautious = true;
    sound::Sb().Irq = 5;
  }
}

void AllocateBuffers() {
  memory::Allocate(g.ScrollStrip, ScrollStripBytes);
  memory::Allocate(g.GlyphCell, GlyphCellBytes);
  memory::Allocate(g.WorkFrame, gfx::FrameBytes);
  memory::Allocate(g.PictureCopy, gfx::FrameBytes);
}

void ReleaseBuffers() {
  memory::Release(g.ScrollStrip);
  memory::Release(g.WorkFrame);
  memory::Release(g.GlyphCell);
  memory::Release(g.PictureCopy);
}
}  // namespace

const State& Current() { return g; }

void Main() {
  g = State{};
  sound::Sb() = sound::SbDriverState{};
  InitModules();
  TestCommandLine();

  gfx::SetVideoMode(0x13);
  AllocateBuffers();

  ReleaseBuffers();
  gfx::SetVideoMode(0x03);
  memory::ReportLeaks();
}

}  // namespace demo
