#include "host/devices.h"

#include <dlfcn.h>

namespace host {

namespace {

// Found through the program's run path: lib/mode13/ beside it in the build tree, ../lib/mode13/
// from bin/ where it is installed.
constexpr const char* ModuleName = "mode13-devices.so";

}  // namespace

const DeviceTable* LoadDevices(std::string& error) {
  static const DeviceTable* table = nullptr;
  if (table) return table;
  void* module = dlopen(ModuleName, RTLD_NOW | RTLD_LOCAL);  // held open for the whole run
  if (!module) {
    error = std::string("cannot load the window, speaker and terminal back-ends '") + ModuleName + "': " + dlerror();
    return nullptr;
  }
  auto entry = reinterpret_cast<const DeviceTable* (*)()>(dlsym(module, MODE13_DEVICE_TABLE_SYMBOL));
  if (!entry) {
    error = std::string("the back-end module '") + ModuleName + "' has no device table: " + dlerror();
    dlclose(module);
    return nullptr;
  }
  table = entry();
  return table;
}

}  // namespace host
