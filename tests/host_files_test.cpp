// SPDX-License-Identifier: MIT
// Files: the WAV, the trace, the timeline, the digest, the screenshots and the frame dumps appear complete or
// not at all; a failed run leaves an older file of the name untouched and no temporary behind; the file size limit
// is a reported failure; a FIFO is written as a stream; temporaries left by a killed run are
// removed by the next one for the same target.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "binary_harness.h"
#include "capture/output_file.h"
#include "capture/wav.h"
#include "process/failure.h"

namespace {

namespace fs = std::filesystem;
using harness::In;
using harness::Lines;
using harness::Out;
using harness::Outcome;
using harness::Read;
using harness::RunBinary;
using harness::Scratch;

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + size_t(i)]);
  return v;
}

const std::vector<std::string> ShortShow = {"--headless", "--card", "sb16", "--key-at", "0.5"};

std::vector<std::string> With(std::vector<std::string> extra) {
  std::vector<std::string> args = ShortShow;
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(Files, AFailedRunLeavesTheOldWavUntouchedAndNoTemporary) {
  Scratch s("files-old-wav");
  Write(s / "show.wav", "an older file, whole");
  Outcome r = RunBinary({.Args = With({"--wav", s / "show.wav"}), .Stdin = In::Empty, .Stdout = Out::Full});
  EXPECT_EQ(r.ExitCode, 2) << r.Errors;
  EXPECT_EQ(Read(s / "show.wav"), "an older file, whole");
  EXPECT_EQ(s.Files(), std::vector<std::string>{"show.wav"});
}

TEST(Files, ARunCutShortLeavesTheOldDigestUntouched) {
  Scratch s("files-old-digest");
  Write(s / "digest.txt", "an older digest");
  Outcome r = RunBinary({.Args = {"--headless", "--card", "none", "--digest", s / "digest.txt"},  // waits for a key
                         .ActOn = "You'll get no tunes",
                         .Act = [](pid_t pid, int) { kill(pid, SIGTERM); }});
  EXPECT_EQ(r.ExitCode, 128 + SIGTERM) << r.Errors;
  EXPECT_EQ(Read(s / "digest.txt"), "an older digest");
  EXPECT_EQ(s.Files(), std::vector<std::string>{"digest.txt"});
}

TEST(Files, AGoodRunReplacesTheOldWavWithAWholeOne) {
  Scratch s("files-good-wav");
  Write(s / "show.wav", "an older file");
  Outcome r = RunBinary({.Args = With({"--wav", s / "show.wav"}), .Stdin = In::Empty});
  ASSERT_EQ(r.ExitCode, 0) << r.Errors;
  std::string wav = Read(s / "show.wav");
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(Le32(wav, 4), wav.size() - 8);
  EXPECT_EQ(Le32(wav, 40), wav.size() - 44);
  EXPECT_EQ(s.Files(), std::vector<std::string>{"show.wav"});
}

TEST(Files, TwoRunsIntoOneWavEachLeaveAWholeFile) {
  Scratch s("files-two-runs");
  const std::string wav = s / "show.wav";
  Outcome second;
  // The first waits in its terminal for a key, writing; the second runs whole meanwhile.
  Outcome first = RunBinary({.Args = {"--headless", "--card", "sb16", "--wav", wav},
                             .ActWhen = [&] { return !host::TemporariesOf(wav).empty(); },
                             .Act =
                                 [&](pid_t, int terminal) {
                                   second = RunBinary({.Args = With({"--wav", wav}), .Stdin = In::Empty});
                                   (void)!write(terminal, " ", 1);
                                 }});
  EXPECT_EQ(first.ExitCode, 0) << first.Errors;
  EXPECT_EQ(second.ExitCode, 0) << second.Errors;
  std::string bytes = Read(wav);
  ASSERT_GT(bytes.size(), 44u);
  EXPECT_EQ(Le32(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(Le32(bytes, 40), bytes.size() - 44);
  EXPECT_EQ(s.Files(), std::vector<std::string>{"show.wav"});
}

TEST(Files, ASymbolicLinkStaysOneAndWhatItPointsToIsReplaced) {
  Scratch s("files-link");
  fs::create_directories(s.Dir / "real");
  Write(s / "real/show.wav", "old");
  fs::create_symlink(s.Dir / "real/show.wav", s.Dir / "link.wav");
  Outcome r = RunBinary({.Args = With({"--wav", s / "link.wav"}), .Stdin = In::Empty});
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
  EXPECT_TRUE(fs::is_symlink(s.Dir / "link.wav"));
  EXPECT_EQ(Read(s / "real/show.wav").substr(0, 4), "RIFF");
}

// A RIFF file's sizes are 32 bits: a run that would write more sound than they can describe ends
// as a host failure, instead of writing a header whose sizes have wrapped round.
TEST(Files, AWavThatWouldPassTheRiffLimitEndsTheRunAndLeavesTheOldFile) {
  EXPECT_EQ(36 + host::WavWriter::MostDataBytes, 0xFFFFFFFFu) << "the largest RIFF size";
  Scratch s("files-wav-limit");
  const std::string path = s / "show.wav";
  Write(path, "an older file, whole");
  host::WavWriter wav(50'000);  // a limit this test reaches: 25,000 samples
  std::string error;
  ASSERT_TRUE(wav.Open(path, error)) << error;
  const std::vector<float> tenth(10'000, 0.25f);
  host::ClearFailure();
  for (uint64_t first : {0, 10'000}) wav.LineOut(first, 100'000, tenth.data(), 10'000);
  EXPECT_TRUE(host::FailureMessage().empty()) << "within the limit";
  wav.LineOut(20'000, 100'000, tenth.data(), 10'000);
  const std::string failure = host::FailureMessage();
  host::ClearFailure();
  EXPECT_NE(failure.find("mode13: --wav: '" + path + "'"), std::string::npos) << failure;
  EXPECT_NE(failure.find("4 GiB"), std::string::npos) << failure;
  EXPECT_FALSE(wav.Finish(300'000'000LL, error));
  EXPECT_EQ(Read(path), "an older file, whole");
  EXPECT_EQ(s.Files(), std::vector<std::string>{"show.wav"}) << "no temporary left";
}

struct Synced {
  const char* Name;
  std::vector<std::string> Args;  // FILE for the target
  const char* File;
  bool NeedsEncoder;
};

class FlushedInPlace : public ::testing::TestWithParam<Synced> {};

// "Complete" includes the disk: the temporary is flushed before its rename (else a crash soon
// after can leave an empty file under the name, the old one gone), and the directory after it.
// strace shows the calls, each with the path of its descriptor.
TEST_P(FlushedInPlace, TheFileIsOnTheDiskBeforeItsNameAndTheDirectoryAfter) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed (scripts/install-deps)";
  if (GetParam().NeedsEncoder && std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  Scratch s(std::string("files-sync-") + GetParam().Name);
  const std::string target = s / GetParam().File, log = s / "calls";
  // (LeakSanitizer cannot run under ptrace: a sanitizer build checks leaks in the other tests.)
  std::string command =
      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f --seccomp-bpf -y -qq -e "
      "trace=fsync,fdatasync,rename,renameat,renameat2 -o '" +
      log + "' " + MODE13_BINARY;
  for (const std::string& a : GetParam().Args) command += " '" + (a == "FILE" ? target : a) + "'";
  ASSERT_EQ(std::system((command + " </dev/null >/dev/null 2>&1").c_str()), 0) << command;
  std::vector<std::string> calls;
  std::istringstream lines(Read(log));
  for (std::string line; std::getline(lines, line);) calls.push_back(line);
  auto find = [&](const std::string& text, size_t from) {
    for (size_t i = from; i < calls.size(); ++i)
      if (calls[i].find(text) != std::string::npos && calls[i].find(") = 0") != std::string::npos) return i;
    return calls.size();
  };
  size_t rename = find("\", \"" + target + "\")", 0);
  ASSERT_LT(rename, calls.size()) << Read(log);
  size_t quote = calls[rename].find('"');
  const std::string temporary = calls[rename].substr(quote + 1, calls[rename].find('"', quote + 1) - quote - 1);
  EXPECT_LT(find("<" + temporary + ">)", 0), rename) << "the temporary flushed first\n" << Read(log);
  EXPECT_LT(find("<" + s.Dir.string() + ">)", rename + 1), calls.size()) << "the directory after\n" << Read(log);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, FlushedInPlace,
    ::testing::Values(
        Synced{"wav", {"--headless", "--card", "sb16", "--key-at", "0.3", "--wav", "FILE"}, "show.wav", false},
        Synced{"timeline", {"--headless", "--key-at", "0.3", "--timeline", "FILE"}, "run.json", false},
        Synced{"record", {"--record", "FILE", "--record-size", "320x240", "--key-at", "0.3"}, "show.mp4", true}),
    [](const ::testing::TestParamInfo<Synced>& p) { return std::string(p.param.Name); });

struct Limited {
  const char* Name;
  std::vector<std::string> Args;  // with DIR for the scratch directory
  const char* Option;
};

class FileSizeLimit : public ::testing::TestWithParam<Limited> {};

TEST_P(FileSizeLimit, IsAFailureNamingTheFileAndLeavesNothingHalfWritten) {
  Scratch s(GetParam().Name);
  Write(s / "show.wav", "old");
  std::vector<std::string> args = ShortShow;
  for (std::string a : GetParam().Args)
    args.push_back(a == "DIR"        ? s.Dir.string()
                   : a == "WAV"      ? s / "show.wav"
                   : a == "TRACE"    ? s / "trace.txt"
                   : a == "TIMELINE" ? s / "run.json"
                                     : a);
  Outcome r = RunBinary({.Args = args, .Stdin = In::Empty, .Limits = {{RLIMIT_FSIZE, 512}}});
  EXPECT_EQ(r.ExitCode, 2) << r.Errors;
  EXPECT_EQ(Lines(r.Errors), 1) << r.Errors;
  EXPECT_NE(r.Errors.find(std::string("mode13: ") + GetParam().Option), std::string::npos) << r.Errors;
  EXPECT_NE(r.Errors.find(s.Dir.string()), std::string::npos) << r.Errors;
  EXPECT_NE(r.Errors.find(std::strerror(EFBIG)), std::string::npos) << r.Errors;
  EXPECT_EQ(Read(s / "show.wav"), "old");
  EXPECT_EQ(s.Files(), std::vector<std::string>{"show.wav"}) << "no temporary, no part of a file";
}

INSTANTIATE_TEST_SUITE_P(Writers, FileSizeLimit,
                         ::testing::Values(Limited{"wav", {"--wav", "WAV"}, "--wav"},
                                           Limited{"screenshot", {"--png-at", "0.2", "DIR"}, "--png-at"},
                                           Limited{"frame_dump", {"--dump-frames", "DIR"}, "--dump-frames"},
                                           Limited{"trace", {"--trace", "TRACE"}, "--trace"},
                                           Limited{"timeline", {"--timeline", "TIMELINE"}, "--timeline"}),
                         [](const ::testing::TestParamInfo<Limited>& p) { return std::string(p.param.Name); });

struct Protected {
  const char* Name;
  std::vector<std::string> Args;  // DIR for the scratch directory, FILE for the target
  const char* File;               // the target's name in it
};

class ReadOnlyTarget : public ::testing::TestWithParam<Protected> {};

// Renaming over a file needs only its directory to be writable: the file's own permission is
// what says whether it may be replaced.
TEST_P(ReadOnlyTarget, IsRefusedNamingTheFileAndStaysAsItWas) {
  Scratch s(std::string("files-read-only-") + GetParam().Name);
  fs::permissions(s.Dir, fs::perms::all);  // the run's user may make temporaries in it
  const std::string file = s / GetParam().File;
  Write(file, "kept");
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  std::vector<std::string> args = ShortShow;
  for (const std::string& a : GetParam().Args) args.push_back(a == "DIR" ? s.Dir.string() : a == "FILE" ? file : a);
  Outcome r = RunBinary({.Args = args, .Stdin = In::Empty, .Unprivileged = true});
  EXPECT_EQ(r.ExitCode, 2) << r.Errors;
  EXPECT_NE(r.Errors.find("'" + file + "': " + std::strerror(EACCES)), std::string::npos) << r.Errors;
  EXPECT_TRUE(Read(file) == "kept") << "replaced";
  EXPECT_EQ(s.Files(), std::vector<std::string>{GetParam().File}) << "no temporary left";
}

INSTANTIATE_TEST_SUITE_P(Writers, ReadOnlyTarget,
                         ::testing::Values(Protected{"wav", {"--wav", "FILE"}, "show.wav"},
                                           Protected{"screenshot", {"--png-at", "0", "DIR"}, "screen-000000.png"},
                                           Protected{"trace", {"--trace", "FILE"}, "trace.txt"},
                                           Protected{"digest", {"--digest", "FILE"}, "digest.txt"},
                                           Protected{"timeline", {"--timeline", "FILE"}, "run.json"},
                                           Protected{
                                               "record", {"--record", "FILE", "--record-size", "320x240"}, "show.mp4"}),
                         [](const ::testing::TestParamInfo<Protected>& p) { return std::string(p.param.Name); });

TEST(Files, AFifoIsWrittenAsOneStreamWithTheLengthsAtTheirMaximum) {
  Scratch s("files-fifo");
  const std::string fifo = s / "sound";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reading end is open before the program starts (else a slow reader thread could come
  // after the program's open, which refuses a fifo nobody reads, and then wait for ever).
  int read_end = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(read_end, 0);
  std::string received;
  std::atomic<bool> ended{false};
  std::thread reader([&] {
    char buffer[65536];
    for (;;) {
      const bool last = ended;  // once the program has ended, what is in the fifo is all
      ssize_t n = read(read_end, buffer, sizeof buffer);
      if (n > 0) {
        received.append(buffer, size_t(n));
      } else if (last || (n < 0 && errno != EAGAIN)) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // no writer yet, or no bytes
      }
    }
  });
  Outcome r = RunBinary({.Args = With({"--wav", fifo}), .Stdin = In::Empty});
  ended = true;
  reader.join();
  close(read_end);
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
  ASSERT_GT(received.size(), 44u);
  EXPECT_EQ(received.substr(0, 4), "RIFF");
  EXPECT_EQ(Le32(received, 4), 0xFFFFFFFFu);
  EXPECT_EQ(Le32(received, 40), 0xFFFFFFFFu);
  EXPECT_EQ(received.find("RIFF", 4), std::string::npos) << "one header only";
  EXPECT_EQ(s.Files(), std::vector<std::string>{"sound"});
}

TEST(Files, AFifoWithoutAReaderIsRefusedAtOnce) {
  Scratch s("files-fifo-alone");
  const std::string fifo = s / "sound";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Outcome r = RunBinary({.Args = With({"--wav", fifo}), .Stdin = In::Empty});
  EXPECT_EQ(r.ExitCode, 2) << r.Errors;
  EXPECT_NE(r.Errors.find("'" + fifo + "'"), std::string::npos) << r.Errors;
  EXPECT_NE(r.Errors.find("nobody reads"), std::string::npos) << r.Errors;
}

// A process id that is certainly gone: a child that has ended and been waited for.
int DeadPid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST(Files, TemporariesOfAKilledRunAreRemovedByTheNextRunForTheTarget) {
  Scratch s("files-stale");
  const std::string target = s / "show.wav";
  const std::string stale = host::TemporaryName(target, DeadPid(), "part");
  const std::string other = host::TemporaryName(s / "other.wav", DeadPid(), "part");  // not this target's
  Write(stale, "left by SIGKILL");
  Write(other, "someone else's");
  ASSERT_EQ(host::TemporariesOf(target).size(), 1u);
  Outcome r = RunBinary({.Args = With({"--wav", target}), .Stdin = In::Empty});
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
  EXPECT_TRUE(host::TemporariesOf(target).empty());
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(target));
}

TEST(Files, ALiveWritersTemporaryIsLeftAlone) {
  Scratch s("files-live");
  const std::string target = s / "show.wav";
  const std::string live = host::TemporaryName(target, getppid(), "part");  // our parent is alive
  Write(live, "being written");
  host::RemoveStaleTemporaries(target);
  EXPECT_TRUE(fs::exists(live));
}

TEST(Files, AnyLegalNameHasALegalTemporary) {
  Scratch s("files-long-name");
  const std::string target = s / (std::string(251, 'n') + ".wav");  // 255 bytes, the most a name may have
  host::OutputFile file;
  std::string error;
  ASSERT_TRUE(file.Open(target, error)) << error;
  ASSERT_TRUE(file.Write("data", 4));
  ASSERT_TRUE(file.Commit(error)) << error;
  EXPECT_EQ(Read(target), "data");
}

}  // namespace
