#pragma once
// F7 in the terminal: the pause of a show drawn there.

#include <cstdint>

#include "pc/sinks.h"

namespace host {

class Keyboard;
class Speakers;

// The show in the terminal paused from the terminal's keyboard: F7 holds the simulated PC (and
// the speakers), F7 again lets it go on exactly where it was; the picture stays meanwhile. While
// held the machine asks for no keys: this pump looks at the terminal for the one that releases it.
// Whether F7 has paused the terminal's show: the display says so over the picture.
bool TerminalShowPaused();

class TerminalPause final : public pc::HostPump {
 public:
  TerminalPause(Keyboard& keys, Speakers* speakers);
  void Pump(int64_t now_ns) override;

 private:
  static bool Take(uint16_t key, void* self);

  Keyboard& keys_;
  Speakers* speakers_;
};

}  // namespace host
