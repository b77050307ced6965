// SPDX-License-Identifier: MIT
#include "devices/sdl_setup.h"

#include <SDL.h>
#include <dlfcn.h>

#include <cstdarg>

namespace host {

namespace {

void QuietLog(void*, int, SDL_LogPriority, const char*) {}

// SDL's look for a Wayland compositor goes through libwayland-client, which reports a missing
// runtime directory on stderr; its log handler is set to one that says nothing.
void QuietWayland(const char*, va_list) {}
using WaylandLogHandler = void (*)(const char*, va_list);
using WaylandSetLogHandler = void (*)(WaylandLogHandler);

// The sound library under SDL's ALSA driver reports every step of a failed device search on
// stderr; its error handler is set to one that says nothing (the notice is ours).
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
using AlsaErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
using AlsaSetErrorHandler = int (*)(AlsaErrorHandler);

template <typename Setter, typename Handler>
void* Quieten(const char* library_name, const char* setter_name, Handler handler) {
  void* library = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  auto set = reinterpret_cast<Setter>(dlsym(library, setter_name));
  if (set) set(handler);
  return library;
}

}  // namespace

std::vector<std::string> AudioOutputNames() {
  std::vector<std::string> names;
  const int count = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i)
    if (const char* name = SDL_GetAudioDeviceName(i, 0)) names.emplace_back(name);
  return names;
}

std::string AudioDriverName() {
  const char* driver = SDL_GetCurrentAudioDriver();
  return driver ? driver : "none";
}

std::string QuotedList(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "'" : ", '") + name + "'";
  return text;
}

SdlSubsystem::~SdlSubsystem() {
  if (subsystem_) SDL_QuitSubSystem(subsystem_);
  if (quietened_) dlclose(quietened_);
}

bool SdlSubsystem::Init(uint32_t subsystem, std::string& error) {
  SDL_LogSetOutputFunction(QuietLog, nullptr);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (!quietened_) {
    quietened_ =
        subsystem == SDL_INIT_AUDIO
            ? Quieten<AlsaSetErrorHandler>("libasound.so.2", "snd_lib_error_set_handler", QuietAlsa)
            : Quieten<WaylandSetLogHandler>("libwayland-client.so.0", "wl_log_set_handler_client", QuietWayland);
  }
  if (subsystem_ == 0) {
    if (SDL_InitSubSystem(subsystem) != 0) {
      error = SDL_GetError();
      return false;
    }
    subsystem_ = subsystem;
  }
  return true;
}

}  // namespace host
