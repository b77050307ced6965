// SPDX-License-Identifier: MIT
// The encoder's verdict: a recording is done only when every pass of the encoder exited with
// status 0 and the finished file, read back, holds every frame sent; otherwise exit code 2, the
// encoder's own last line, an older file of the name untouched and nothing left behind. Paths
// reach the encoder as local files whatever they look like, and a signal ends every pass.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "binary_harness.h"

namespace {

namespace fs = std::filesystem;
using harness::Outcome;
using harness::Read;
using harness::RunBinary;
using harness::Scratch;

// An executable stand-in for the encoder in DIR/bin; returns the PATH that finds it first.
std::string FakeEncoder(const Scratch& s, const std::string& body) {
  fs::create_directories(s.Dir / "bin");
  const std::string file = (s.Dir / "bin" / "ffmpeg").string();
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  chmod(file.c_str(), 0755);
  return (s.Dir / "bin").string() + ":" + std::getenv("PATH");
}

// The real encoder, for a stand-in that hands it changed input: its path on PATH ("ffmpeg" when
// it is not there).
std::string RealEncoder() {
  std::string path = std::getenv("PATH");
  for (size_t from = 0, colon; from <= path.size(); from = colon + 1) {
    colon = std::min(path.find(':', from), path.size());
    fs::path candidate = fs::path(path.substr(from, colon - from)) / "ffmpeg";
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "ffmpeg";
}

// A stand-in that runs the real encoder for the first pass and `second` for the one that adds the
// sound (whose words all reach it: "$7" is the video, the last the output).
std::string WrappedSecondPass(const std::string& second) {
  return "case \"$*\" in *copy*) " + second + ";; esac\nexec '" + RealEncoder() + "' \"$@\"";
}

bool HaveFfmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1") == 0; }

const std::vector<std::string> Short = {"--record-size", "320x240", "--card", "none", "--key-at", "0.3"};

std::vector<std::string> Record(const std::string& file) {
  std::vector<std::string> args = {"--record", file};
  args.insert(args.end(), Short.begin(), Short.end());
  return args;
}

struct Liar {
  const char* Name;
  std::string Body;     // the stand-in encoder
  std::string Message;  // what the failure says
};

class EncoderVerdict : public ::testing::TestWithParam<Liar> {};

TEST_P(EncoderVerdict, AFileThatIsNotCompleteIsAFailureAndTheOldFileStays) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffprobe is not installed (scripts/install-deps installs it)";
  Scratch s(GetParam().Name);
  std::ofstream(s / "show.mp4") << "an older recording";
  const std::string path = FakeEncoder(s, GetParam().Body);
  Outcome r = RunBinary({.Args = Record(s / "show.mp4"), .Env = {{"PATH", path.c_str()}}});
  EXPECT_EQ(r.ExitCode, 2) << r.Errors;
  EXPECT_NE(r.Errors.find(GetParam().Message), std::string::npos) << r.Errors;
  EXPECT_EQ(r.Errors.find("recorded '"), std::string::npos) << r.Errors;
  EXPECT_EQ(Read(s / "show.mp4"), "an older recording");
  EXPECT_EQ(s.Files(), (std::vector<std::string>{"bin", "show.mp4"}));
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, EncoderVerdict,
    ::testing::Values(
        // Takes everything, says it failed and still exits 0 (a trailer it could not write).
        Liar{"exits_0_and_writes_nothing",
             "cat >/dev/null\necho 'Error writing trailer: Too many open files' >&2\nexit 0",
             "Error writing trailer: Too many open files"},
        Liar{"fails_with_its_reason", "cat >/dev/null\necho 'Protocol not found' >&2\nexit 1",
             "failed (exit status 1): Protocol not found"},
        // Stops while the frames still come: its own reason, not only that it stopped taking them.
        Liar{"stops_taking_frames", "head -c 300000 >/dev/null\necho 'No space left on device' >&2\nexit 1",
             "--record: the encoder 'ffmpeg' failed (exit status 1): No space left on device"},
        Liar{"is_killed_taking_frames", "head -c 300000 >/dev/null\nkill -USR1 $$",
             "failed (killed by SIGUSR1, User defined signal 1)"},
        // Every frame is there, but not the sound: left out, or a tenth of a second of it (16-bit, 48 kHz).
        Liar{"leaves_out_the_sound",
             WrappedSecondPass("cat >/dev/null; eval \"out=\\${$#}\"; exec '" + RealEncoder() +
                               "' -v error -y -i \"$7\" -map 0:v:0 -c copy -f mp4 \"$out\""),
             "no sound track in the file"},
        Liar{"cuts_the_sound_short",
             WrappedSecondPass("head -c 9600 >\"$0.u8\"; cat >/dev/null; exec '" + RealEncoder() +
                               "' \"$@\" <\"$0.u8\""),
             "the sound track ends at 0.1"}),
    [](const ::testing::TestParamInfo<Liar>& p) { return std::string(p.param.Name); });

// The file size limit reaches the encoder too: it is told so by its failed write (not killed by
// SIGXFSZ without a word) and its message is the failure's reason.
TEST(EncoderLimits, TheFileSizeLimitIsTheEncodersOwnReportedError) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps installs it)";
  Scratch s("encoder-size-limit");
  std::ofstream(s / "show.mp4") << "an older recording";
  Outcome r = RunBinary({.Args = Record(s / "show.mp4"), .Limits = {{RLIMIT_FSIZE, 20'000}}});
  EXPECT_EQ(r.ExitCode, 2) << r.Errors;
  EXPECT_NE(r.Errors.find("failed (exit status"), std::string::npos) << r.Errors;
  EXPECT_NE(r.Errors.find(std::strerror(EFBIG)), std::string::npos) << r.Errors;
  EXPECT_EQ(Read(s / "show.mp4"), "an older recording");
  EXPECT_EQ(s.Files(), std::vector<std::string>{"show.mp4"});
}

TEST(EncoderPaths, ANameThatLooksLikeAProtocolIsALocalFile) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps installs it)";
  Scratch s("encoder-protocol");
  fs::create_directories(s.Dir / "file:");
  fs::create_directories(s.Dir / "c:d");
  for (const std::string name : {"file:/x.mp4", "c:d/x.mp4"}) {
    Outcome r = RunBinary({.Args = Record(name), .Cwd = s.Dir.string()});
    EXPECT_EQ(r.ExitCode, 0) << name << r.Errors;
    EXPECT_GT(fs::file_size(s.Dir / name), 1000u) << name;
  }
  EXPECT_EQ(s.Files(s.Dir / "file:"), std::vector<std::string>{"x.mp4"});
}

TEST(EncoderPaths, ASymbolicLinkStaysOneAndWhatItPointsToIsReplaced) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps installs it)";
  Scratch s("encoder-link");
  fs::create_directories(s.Dir / "real");
  std::ofstream(s / "real/show.mp4") << "an older recording";
  fs::create_symlink(s.Dir / "real/show.mp4", s.Dir / "link.mp4");
  Outcome r = RunBinary({.Args = Record(s / "link.mp4")});
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
  EXPECT_TRUE(fs::is_symlink(s.Dir / "link.mp4"));
  EXPECT_GT(fs::file_size(s.Dir / "real/show.mp4"), 1000u);
  EXPECT_EQ(s.Files(s.Dir / "real"), std::vector<std::string>{"show.mp4"}) << "no temporary left";
}

TEST(EncoderPaths, TheLongestLegalNameCanBeRecorded) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps installs it)";
  Scratch s("encoder-long");
  const std::string name = std::string(251, 'r') + ".mp4";  // 255 bytes
  Outcome r = RunBinary({.Args = Record(s / name)});
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
  EXPECT_EQ(s.Files(), std::vector<std::string>{name});
}

TEST(EncoderSignals, AnInterruptDuringTheSoundTrackEndsIt) {
  Scratch s("encoder-interrupt");
  // The first pass takes the frames; the second (which copies the video) hangs until ended.
  const std::string path =
      FakeEncoder(s, "case \"$*\" in *copy*) echo $$ > '" + (s / "second") + "'; exec sleep 60;; esac\ncat >/dev/null");
  Outcome r = RunBinary({.Args = Record(s / "show.mp4"),
                         .Env = {{"PATH", path.c_str()}},
                         .ActWhen = [&] { return fs::exists(s.Dir / "second") && fs::file_size(s.Dir / "second") > 0; },
                         .Act = [](pid_t pid, int) { kill(pid, SIGINT); }});
  EXPECT_EQ(r.ExitCode, 130) << r.Errors;
  EXPECT_LT(r.Seconds, 30);
  pid_t second = std::stoi(Read(s / "second"));
  bool gone = false;
  for (int i = 0; i < 40 && !gone; ++i) {  // an orphan would be reaped by init
    gone = kill(second, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone) << "the sound-track pass was left running";
  EXPECT_EQ(s.Files(), (std::vector<std::string>{"bin", "second"}));
}

}  // namespace
