// SPDX-License-Identifier: MIT
#pragma once
// A file written so that a failed or interrupted run never leaves a wreck: a regular file (or
// a new one) is written into a temporary beside it and renamed over it only once it is complete
// and on the disk (fsync before the rename), so the old file stays whole until then, also
// through a crash, and is untouched by a failure; anything
// else (a FIFO, a device) is written in place as a stream, without seeking back. A write that
// fails (a full disk, the file size limit, a closed pipe) is remembered with its reason.
//
// A file that exists is replaced only when we may write it: renaming over it needs only its
// directory to be writable, so a read-only file is refused rather than silently replaced.
//
// Temporaries are named DIR/.mode13-HHHHHHHHHHHHHHHH-PID.WHAT (an OutputFile's WHAT is partN, N
// counting the files the process opened, so that no two outputs share one): a hash of the target's name, so
// that any legal name has a legal temporary, and the process that writes it, so that a later run
// for the same target recognises the ones left by a run that was killed (nothing can clean up
// after SIGKILL) and removes them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The hidden temporary of `target` for process `pid`, beside it: DIR/.mode13-HASH-PID.WHAT.
std::string TemporaryName(const std::string& target, int pid, const std::string& what);
// Removes the temporaries of `target` whose process is gone.
void RemoveStaleTemporaries(const std::string& target);
// Removes every temporary in `directory` whose process is gone (for a writer of many files).
void RemoveStaleTemporariesIn(const std::string& directory);
// The temporaries of `target` that exist now, of any process.
std::vector<std::string> TemporariesOf(const std::string& target);

// What a finished file written for `path` replaces: `path` itself, or, for a symbolic link to a
// file, the file it points to (the link stays a link). Empty, with a message naming `path`, when
// an existing file there may not be written by us.
std::string ReplacedFile(const std::string& path, std::string& error);

// `path` with its symbolic links followed, the last one too when what it points to does not
// exist yet; empty, with a message, for a loop of links.
std::string FollowLinks(const std::string& path, std::string& error);
// What a file written for `path` would be, the same for two names of one file: the existing
// file's device and inode, or the resolved directory and name of a new one.
std::string OutputIdentity(const std::string& path);

// Flushes the file at `path` to the disk; 0 or the error number.
int SyncFile(const std::string& path);
// Renames `temporary`, already on the disk, over `target`, then flushes their directory so that
// the new name survives a crash as well (where it can be: the file is in place by then); 0 or the
// rename's error number.
int RenameInPlace(const std::string& temporary, const std::string& target);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // an uncommitted temporary is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens `path` for writing; false with a message naming it. `sweep`: first remove the stale
  // temporaries of the target (a caller writing many files of one kind sweeps once itself).
  bool Open(const std::string& path, std::string& error, bool sweep = true);
  // Written in place as a stream: the target is not a regular file.
  bool Streaming() const { return streaming_; }
  // Appends; false (and the file failed) once a write has failed.
  bool Write(const void* data, size_t bytes);
  // Overwrites `bytes` at `offset` (a regular file only: not for a stream).
  bool WriteAt(uint64_t offset, const void* data, size_t bytes);
  bool Failed() const { return error_ != 0; }
  // Flushes and closes, and puts a temporary in place of the target; false with a message naming
  // the target and the reason. After a failure nothing is put in place.
  bool Commit(std::string& error);
  // Closes and removes the temporary; the target is left as it was.
  void Discard();
  const std::string& Path() const { return path_; }

 private:
  bool Flush();
  std::string Reason() const;

  std::string path_;       // as given, for the messages
  std::string target_;     // what is replaced: path_, or the file a symbolic link points to
  std::string temporary_;  // empty for a stream
  int fd_ = -1;
  bool streaming_ = false;
  int error_ = 0;  // errno of the first failed write
  std::vector<uint8_t> buffer_;
};

}  // namespace host
