// SPDX-License-Identifier: MIT
#pragma once
// The back-ends that show the show or play it aloud: the SDL2 window, the speakers (SDL2's
// audio) and the picture in the terminal (libchafa). They live in a module of their own
// (mode13-devices.so, in lib/mode13/ beside the program), loaded the first time a run needs
// one of them, so that a run that shows and plays nothing (--headless, --record, --wav, and
// --help or --version) loads neither SDL2 nor libchafa nor the dozens of libraries under them.
// The module hands the program one table of operations; the program sees the back-ends only
// through the small interfaces below.

#include <memory>
#include <string>
#include <vector>

#include "frontend/look.h"
#include "pc/sinks.h"

namespace host {

class Keyboard;
class CursorTracker;

// The speakers as the window and the terminal's pause use them.
class Speakers : public pc::AudioSink {
 public:
  // Held (the simulated PC paused): the device stops taking sound and goes on, when released,
  // with what it had not played yet.
  virtual void Hold(bool held) = 0;
  // A step of the level within --volume's range (unmuting), mute on or off; and the level as
  // the window's title shows it ("speakers -12 dB", "speakers muted").
  virtual void StepSpeakerDb(double step_db) = 0;
  virtual void ToggleMute() = 0;
  virtual std::string SpeakerText() const = 0;
};

struct WindowOptions {
  int Scale = 0;  // 0: the largest multiple of 320 x 240 that fits the desktop
  bool Fullscreen = false;
  bool IntegerScale = false;  // whole multiples of 320 x 240 only
  bool Vsync = true;
  Look PictureLook = Look::Sharp;             // how the picture looks (host/look.h); F6 cycles it
  const CursorTracker* TextScreen = nullptr;  // the text screens show here too
};

// The window: the picture, and the pump that reads its events.
class Screen : public pc::VideoSink, public pc::HostPump {
 public:
  // The speakers, held while the show is paused, their level set by the volume keys.
  virtual void SetSpeakers(Speakers* speakers) = 0;
  // The text screens show in the window (not only the graphics).
  virtual bool ShowsText() const = 0;
};

// What the module offers. Each Open gives null with the reason when the device is not there.
struct DeviceTable {
  std::unique_ptr<Screen> (*OpenWindow)(Keyboard& keyboard, const WindowOptions& options, std::string& error);
  // The picture drawn in the terminal on `fd`, in `form` (symbols, sixel, kitty; "": the best
  // the terminal answers it shows).
  std::unique_ptr<pc::VideoSink> (*OpenTerminal)(int fd, const std::string& form, std::string& error);
  // The sound device of that name (SDL's; empty: the default one), at the speaker level `db`
  // (minus infinity: muted).
  std::unique_ptr<Speakers> (*OpenSpeakers)(const std::string& device, double db, std::string& error);
  // The names of the sound output devices, and the audio driver that has them; false with the
  // reason when sound cannot start at all.
  bool (*ListSpeakers)(std::vector<std::string>& names, std::string& driver, std::string& error);
};

// The module's one entry point, looked up by this name.
#define MODE13_DEVICE_TABLE_SYMBOL "mode13_device_table"
extern "C" const DeviceTable* mode13_device_table();

// Loads the module once (later calls give the same table); null with a message naming the
// module and the loader's reason when it cannot be loaded.
const DeviceTable* LoadDevices(std::string& error);

}  // namespace host
