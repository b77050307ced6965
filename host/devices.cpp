// SPDX-License-Identifier: MIT
#include "host/devices.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/quoted.h"

namespace host {

namespace {

constexpr const char* ModuleName = "mode13-devices.so";

// The program's own directory, from the kernel's record of what it runs; empty with the reason
// when that record cannot be read (no /proc). Never the working directory: a module found
// relative to where the user stands would run whatever code was planted there.
std::string ProgramDirectory(std::string& error) {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0 || path[0] != '/') {
    error = std::string(
                "cannot find the program's own file, beside which the window, speaker and terminal back-ends "
                "are (/proc/self/exe: ") +
            std::strerror(n < 0 ? errno : ENOENT) + ")";
    return "";
  }
  std::string dir(path, size_t(n));
  return dir.substr(0, dir.rfind('/'));
}

// A module file whose ELF headers ask for more than the file holds would be mapped beyond its
// end, and the loader's first touch of that page is a SIGBUS: such a file (cut short, say) is
// refused before it is loaded. An empty message when its size fits its headers.
std::string CheckModuleSize(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";  // the loader says why
  struct stat st {};
  Elf64_Ehdr header{};
  std::string problem;
  auto size = [&] { return static_cast<uint64_t>(st.st_size); };
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return "";
  }
  bool elf = pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
             std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64;
  if (elf) {
    uint64_t end = header.e_shoff + uint64_t{header.e_shnum} * header.e_shentsize;
    uint64_t headers_end = header.e_phoff + uint64_t{header.e_phnum} * sizeof(Elf64_Phdr);
    if (headers_end > size() || header.e_phentsize != sizeof(Elf64_Phdr)) end = UINT64_MAX;
    for (int i = 0; end <= size() && i < header.e_phnum; ++i) {
      Elf64_Phdr segment{};
      if (pread(fd, &segment, sizeof segment, static_cast<off_t>(header.e_phoff + i * sizeof segment)) !=
          sizeof segment) {
        end = UINT64_MAX;
        break;
      }
      if (segment.p_offset + segment.p_filesz > end) end = segment.p_offset + segment.p_filesz;
    }
    if (end > size())
      problem = "the back-end module " + Quoted(path) + " is damaged: it is " + std::to_string(size()) +
                " bytes long, shorter than its own headers say (reinstall mode13)";
  }
  close(fd);
  return problem;
}

// Where the module is: MODE13_MODULE_DIR from bin/ where the program is installed, lib/mode13/
// beside it in the build tree. Looked for by path, not through the loader's search, so that
// nothing in the environment changes which module a run loads.
std::string ModulePath(std::string& error) {
  const std::string dir = ProgramDirectory(error);
  if (dir.empty()) return "";
  const std::string installed = dir + "/" MODE13_MODULE_DIR "/" + ModuleName;
  const std::string built = dir + "/lib/mode13/" + ModuleName;
  return access(installed.c_str(), F_OK) != 0 && access(built.c_str(), F_OK) == 0 ? built : installed;
}

}  // namespace

const DeviceTable* LoadDevices(std::string& error) {
  static const DeviceTable* table = nullptr;
  if (table) return table;
  const std::string path = ModulePath(error);
  if (path.empty()) return nullptr;
  if (std::string damaged = CheckModuleSize(path); !damaged.empty()) {
    error = damaged;
    return nullptr;
  }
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
