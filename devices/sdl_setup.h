// SPDX-License-Identifier: MIT
#pragma once
// One of SDL's subsystems (video or audio), brought up the way mode13 wants SDL: our own
// messages only (SDL's log and the chatter of the libraries under it silenced), and the signals
// left to us (Ctrl+C and SIGTERM end the program through its exit chain).

#include <cstdint>
#include <string>
#include <vector>

namespace host {

class SdlSubsystem {
 public:
  SdlSubsystem() = default;
  SdlSubsystem(const SdlSubsystem&) = delete;
  SdlSubsystem& operator=(const SdlSubsystem&) = delete;
  ~SdlSubsystem();

  // SDL_INIT_VIDEO or SDL_INIT_AUDIO; false with SDL's message.
  bool Init(uint32_t subsystem, std::string& error);

 private:
  uint32_t subsystem_ = 0;
  void* quietened_ = nullptr;  // the library under the subsystem, held open to keep it quiet
};

// SDL's sound output devices by name, as SDL_OpenAudioDevice takes them (audio brought up
// first); empty when the driver has none it can name.
std::vector<std::string> AudioOutputNames();
// The name of the audio driver SDL runs ("pulseaudio", "dummy"), or "none".
std::string AudioDriverName();
// "'first', 'second'": the names for a message.
std::string QuotedList(const std::vector<std::string>& names);

}  // namespace host
