// SPDX-License-Identifier: MIT
// The module's device table: the window, the speakers and the terminal display, opened.

#include "devices/audio.h"
#include "devices/terminal_display.h"
#include "devices/window.h"
#include "host/devices.h"

namespace host {

namespace {

// Each opener builds its device on the heap, runs the setup step that can fail, and hands the
// device over through its general interface only if that worked. On failure it returns null with
// the reason in `error`, and the half-built device is destroyed on the way out.
std::unique_ptr<Screen> OpenWindow(Keyboard& keyboard, const WindowOptions& options, std::string& error) {
  auto window = std::make_unique<Window>(keyboard, options);
  if (!window->Init(error)) return nullptr;
  return window;
}

std::unique_ptr<pc::VideoSink> OpenTerminal(int fd, const std::string& form, std::string& error) {
  auto display = std::make_unique<TerminalDisplay>(fd, form);
  if (!display->Init(error)) return nullptr;
  return display;
}

std::unique_ptr<Speakers> OpenSpeakers(const std::string& device, double db, std::string& error) {
  auto speakers = std::make_unique<AudioOut>();
  // Set before the device opens, so that playing starts from this level and not from the default 0
  // dB.
  speakers->SetSpeakerDb(db);
  if (!speakers->Open(device, error)) return nullptr;
  return speakers;
}

bool ListSpeakers(std::vector<std::string>& names, std::string& driver, std::string& error) {
  // Lives only for this call: audio is shut down again on return, by which time the names are
  // copies.
  SdlSubsystem audio;
  if (!audio.Init(SDL_INIT_AUDIO, error)) return false;
  names = AudioOutputNames();
  driver = AudioDriverName();
  return true;
}

constexpr DeviceTable Table{OpenWindow, OpenTerminal, OpenSpeakers, ListSpeakers};

}  // namespace

}  // namespace host

extern "C" __attribute__((visibility("default"))) const host::DeviceTable* mode13_device_table() {
  return &host::Table;
}
