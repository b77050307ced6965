#include "host/devices.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "host/quoted.h"

namespace host {

namespace {

constexpr const char* ModuleName = "mode13-devices.so";

// The program's own directory, from the kernel's record of what it runs.
std::string ProgramDirectory() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string dir(path, size_t(n));
  return dir.substr(0, dir.rfind('/'));
}

// Where the module is: MODE13_MODULE_DIR from bin/ where the program is installed, lib/mode13/
// beside it in the build tree. Looked for by path, not through the loader's search, so that
// nothing in the environment changes which module a run loads.
std::string ModulePath() {
  const std::string dir = ProgramDirectory();
  const std::string installed = dir + "/" MODE13_MODULE_DIR "/" + ModuleName;
  const std::string built = dir + "/lib/mode13/" + ModuleName;
  return access(installed.c_str(), F_OK) != 0 && access(built.c_str(), F_OK) == 0 ? built : installed;
}

}  // namespace

const DeviceTable* LoadDevices(std::string& error) {
  static const DeviceTable* table = nullptr;
  if (table) return table;
  const std::string path = ModulePath();
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);  // held open for the whole run
  if (!module) {
    error = "cannot load the window, speaker and terminal back-ends " + Quoted(path) + ": " + dlerror();
    return nullptr;
  }
  auto entry = reinterpret_cast<const DeviceTable* (*)()>(dlsym(module, MODE13_DEVICE_TABLE_SYMBOL));
  if (!entry) {
    error = "the back-end module " + Quoted(path) + " has no device table: " + dlerror();
    dlclose(module);
    return nullptr;
  }
  table = entry();
  return table;
}

}  // namespace host
