// SPDX-License-Identifier: MIT
#include "capture/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/quoted.h"
#include "process/signals.h"

namespace host {

namespace {

constexpr size_t BufferBytes = 64 * 1024;
constexpr char Prefix[] = ".mode13-";

struct Split {
  std::string Directory;  // without the last slash; "." for a bare name
  std::string Name;
};

Split SplitPath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

// ".mode13-HASH-": what every temporary of the target's name begins with (FNV-1a, 64 bits).
std::string TemporaryStem(const std::string& name) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : name) hash = (hash ^ c) * 0x100000001b3ull;
  char text[40];
  std::snprintf(text, sizeof text, "%s%016llx-", Prefix, static_cast<unsigned long long>(hash));
  return text;
}

// The process that wrote a temporary, from the rest of its name after the stem ("PID.WHAT").
int WriterOf(const char* rest) {
  int pid = 0;
  for (; *rest >= '0' && *rest <= '9' && pid < 100'000'000; ++rest) pid = pid * 10 + (*rest - '0');
  return *rest == '.' ? pid : 0;
}

// Calls f(file, pid) for each temporary in `directory` whose name begins with `stem` (a
// target's stem, or the prefix alone for every target's).
template <class F>
void ForEachTemporary(const std::string& directory, const std::string& stem, F f) {
  DIR* dir = opendir(directory.c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, stem.c_str(), stem.size()) != 0) continue;
    const char* rest = name + stem.size();
    if (stem.size() == sizeof Prefix - 1) {  // any target: step over its hash
      rest = std::strchr(rest, '-');
      if (!rest) continue;
      ++rest;
    }
    int pid = WriterOf(rest);
    if (pid > 0) f(directory + "/" + name, pid);
  }
  closedir(dir);
}

// A file system that cannot flush (EINVAL, EROFS) has nothing to wait for: not a failure.
int SyncResult(int fd) {
  if (fsync(fd) == 0 || errno == EINVAL || errno == EROFS) return 0;
  return errno;
}

void RemoveIfStale(const std::string& file, int pid) {
  if (pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH) unlink(file.c_str());
}

}  // namespace

std::string TemporaryName(const std::string& target, int pid, const std::string& what) {
  Split where = SplitPath(target);
  return where.Directory + "/" + TemporaryStem(where.Name) + std::to_string(pid) + "." + what;
}

void RemoveStaleTemporaries(const std::string& target) {
  Split where = SplitPath(target);
  ForEachTemporary(where.Directory, TemporaryStem(where.Name), RemoveIfStale);
}

void RemoveStaleTemporariesIn(const std::string& directory) { ForEachTemporary(directory, Prefix, RemoveIfStale); }

std::vector<std::string> TemporariesOf(const std::string& target) {
  Split where = SplitPath(target);
  std::vector<std::string> files;
  ForEachTemporary(where.Directory, TemporaryStem(where.Name),
                   [&](const std::string& file, int) { files.push_back(file); });
  return files;
}

std::string FollowLinks(const std::string& path, std::string& error) {
  std::string at = path;
  for (int hops = 0; hops <= 40; ++hops) {  // the kernel's own limit
    struct stat st {};
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::vector<char> to(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = readlink(at.c_str(), to.data(), to.size());
    if (n <= 0 || static_cast<size_t>(n) >= to.size()) return at;
    std::string next(to.data(), static_cast<size_t>(n));
    at = next[0] == '/' ? next : SplitPath(at).Directory + "/" + next;
  }
  error = "cannot write " + Quoted(path) + ": " + std::strerror(ELOOP);
  return "";
}

std::string OutputIdentity(const std::string& path) {
  std::string ignored;
  std::string target = FollowLinks(path, ignored);
  if (target.empty()) target = path;
  struct stat st {};
  if (stat(target.c_str(), &st) == 0) return "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  Split where = SplitPath(target);
  if (char* real = realpath(where.Directory.c_str(), nullptr)) {
    where.Directory = real;
    std::free(real);
  }
  return "name " + where.Directory + "/" + where.Name;
}

std::string ReplacedFile(const std::string& path, std::string& error) {
  // A symbolic link is followed to what it points to, also when that does not exist yet (as cp
  // does): the link stays a link; a loop of links is refused.
  std::string target = FollowLinks(path, error);
  if (target.empty()) return "";
  if (access(target.c_str(), F_OK) == 0 && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    error = "cannot write " + Quoted(path) + ": " + std::strerror(errno);
    return "";
  }
  return target;
}

int SyncFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int result = SyncResult(fd);
  close(fd);
  return result;
}

int RenameInPlace(const std::string& temporary, const std::string& target) {
  if (rename(temporary.c_str(), target.c_str()) != 0) return errno;
  // The file is in place by now, whole: a directory that cannot be flushed (or opened) changes
  // nothing of that, and it is not reported as a failure that left nothing behind.
  int directory = open(SplitPath(target).Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    fsync(directory);
    close(directory);
  }
  return 0;
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& path, std::string& error, bool sweep) {
  Discard();
  path_ = path;
  error_ = 0;
  struct stat st {};
  bool exists = stat(path.c_str(), &st) == 0;
  if (!exists && errno == ELOOP) {
    error = "cannot write " + Quoted(path) + ": " + std::strerror(ELOOP);
    return false;
  }
  if (exists && S_ISDIR(st.st_mode)) {
    error = "cannot write '" + path + "': it is a directory";
    return false;
  }
  streaming_ = exists && !S_ISREG(st.st_mode);
  if (streaming_) {
    // Not waiting for a FIFO's reader: one that has none is refused at once.
    fd_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      error = "cannot write " + Quoted(path) + ": " +
              (errno == ENXIO ? std::string("nobody reads the FIFO; start its reader first") : std::strerror(errno));
      return false;
    }
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    return true;
  }
  target_ = ReplacedFile(path, error);
  if (target_.empty()) return false;
  if (sweep) RemoveStaleTemporaries(target_);
  // Each file of the run a temporary of its own, whatever its target.
  static std::atomic<unsigned> opened{0};
  temporary_ = TemporaryName(target_, getpid(), "part" + std::to_string(++opened));
  fd_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    error = "cannot write " + Quoted(path) + ": " + std::strerror(errno);
    temporary_.clear();
    return false;
  }
  if (exists) fchmod(fd_, st.st_mode & 07777);  // the new file takes the old one's permissions
  RegisterTemporary(temporary_);
  return true;
}

bool OutputFile::Flush() {
  size_t done = 0;
  while (done < buffer_.size() && !error_) {
    ssize_t n = write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR && !PendingSignal()) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
  return !error_;
}

bool OutputFile::Write(const void* data, size_t bytes) {
  if (fd_ < 0 || error_) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  buffer_.insert(buffer_.end(), p, p + bytes);
  return buffer_.size() < BufferBytes || Flush();
}

bool OutputFile::WriteAt(uint64_t offset, const void* data, size_t bytes) {
  if (fd_ < 0 || streaming_ || !Flush()) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < bytes) {
    ssize_t n = pwrite(fd_, p + done, bytes - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR && !PendingSignal()) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string OutputFile::Reason() const { return std::strerror(error_); }

bool OutputFile::Commit(std::string& error) {
  if (fd_ < 0) {
    error = "cannot write " + Quoted(path_);
    return false;
  }
  Flush();
  if (!error_ && !streaming_) error_ = SyncResult(fd_);
  if (close(fd_) != 0 && !error_) error_ = errno;
  fd_ = -1;
  if (!error_ && !temporary_.empty()) error_ = RenameInPlace(temporary_, target_);
  if (error_) {
    error = "cannot write " + Quoted(path_) + ": " + Reason();
    Discard();
    return false;
  }
  UnregisterTemporary(temporary_);
  temporary_.clear();
  return true;
}

void OutputFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  buffer_.clear();
  if (!temporary_.empty()) {
    UnregisterTemporary(temporary_);
    unlink(temporary_.c_str());
  }
  temporary_.clear();
}

}  // namespace host
