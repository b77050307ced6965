// SPDX-License-Identifier: MIT
// Attacks on the program as a user (or an attacker) starts it: the conventions of its command
// line, outputs that name one file twice or a link, names that would act on the terminal, a
// terminal that stops taking output, a pipe whose reader goes away, the device module planted
// or cut short, too little memory, and a headless run at a terminal waiting for a person.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "binary_harness.h"
#include "common/quoted.h"
#include "devices/terminal_protocol.h"
#include "frontend/options.h"

namespace {

namespace fs = std::filesystem;
using harness::Err;
using harness::In;
using harness::Out;
using harness::Outcome;
using harness::RunBinary;
using harness::Scratch;

// ---------------------------------------------------------------------------------------------
// The command line's conventions.

bool Parse(std::vector<std::string> words, host::Options& options, std::string& error) {
  words.insert(words.begin(), "mode13");
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  return host::ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

// Everything a parse set, on one line, to compare two parses.
std::string Describe(const host::Options& o) {
  std::ostringstream s;
  s << o.Help << o.Version << o.Headless << " mem " << o.MemoryKiB << " keys";
  for (double k : o.KeyAtSeconds) s << ' ' << k;
  s << " dump " << o.DumpFramesDir << " card " << o.Card << ' ' << o.CardPort << ' ' << int(o.CardIrq) << " wav "
    << o.WavPath << " vol " << (o.VolumeDb ? *o.VolumeDb : 999) << " digest " << o.DigestPath << " rec " << o.RecordPath
    << ' ' << o.RecordWidth << 'x' << o.RecordHeight << o.RecordLossless << " fps " << o.RecordFps << " look "
    << host::LookName(o.PictureLook) << " console " << o.Console << " display " << o.Display << '=' << o.TerminalForm
    << " scale " << o.Scale << o.Fullscreen << o.IntegerScale << o.Vsync << " png";
  for (const auto& shot : o.PngAt) s << ' ' << shot.Seconds << '@' << shot.Directory;
  s << " trace " << o.TracePath << ' ' << o.TraceDevices << " timeline " << o.TimelinePath << ' ' << o.TimelineLanes
    << " audio " << o.AudioDevice << " tail " << o.CommandTail;
  return s.str();
}

// A valid value for every option that takes one (and what it needs beside it): a new option
// without a row here fails the test below.
const std::map<std::string, std::vector<std::string>> SampleValues = {
    {"--memory", {"64"}},
    {"--key-at", {"12.5"}},
    {"--dump-frames", {"frames"}},
    {"--card", {"pro"}},
    {"--card-port", {"240"}},
    {"--card-irq", {"7"}},
    {"--wav", {"out.wav"}},
    {"--volume", {"-6"}},
    {"--record", {"show.mp4"}},
    {"--record-size", {"800x600"}},
    {"--record-fps", {"60"}},
    {"--look", {"crt"}},
    {"--display", {"terminal=sixel"}},
    {"--console", {"terminal"}},
    {"--scale", {"3"}},
    {"--vsync", {"off"}},
    {"--png-at", {"20", "shots"}},
    {"--trace", {"trace.txt"}},
    {"--trace-filter", {"dsp,mixer"}},
    {"--digest", {"digest.txt"}},
    {"--timeline", {"timeline.json"}},
    {"--timeline-filter", {"irq,dma"}},
    {"--audio-device", {"USB Audio"}},
};

// What an option needs beside it to be valid on its own.
std::vector<std::string> Companions(const std::string& name) {
  if (name == "--record-size" || name == "--record-fps") return {"--record", "show.mp4"};
  if (name == "--trace-filter") return {"--trace", "trace.txt"};
  if (name == "--timeline-filter") return {"--timeline", "timeline.json"};
  return {};
}

TEST(CommandLine, EveryOptionWithAValueTakesItAfterAnEqualsSignAsWell) {
  for (const host::OptionSpec& spec : host::OptionTable()) {
    if (spec.Values == 0) continue;
    auto sample = SampleValues.find(spec.Name);
    ASSERT_NE(sample, SampleValues.end()) << spec.Name << " has no sample value in this test";
    std::vector<std::string> apart = Companions(spec.Name), joined = apart;
    apart.push_back(spec.Name);
    apart.insert(apart.end(), sample->second.begin(), sample->second.end());
    joined.push_back(std::string(spec.Name) + "=" + sample->second[0]);
    joined.insert(joined.end(), sample->second.begin() + 1, sample->second.end());
    for (auto* words : {&apart, &joined}) words->insert(words->end(), {"/SBtrouble", "-x"});
    host::Options a, b;
    std::string error;
    ASSERT_TRUE(Parse(apart, a, error)) << spec.Name << ": " << error;
    ASSERT_TRUE(Parse(joined, b, error)) << spec.Name << "=: " << error;
    EXPECT_EQ(Describe(a), Describe(b)) << spec.Name;
    EXPECT_NE(Describe(a), Describe(host::Options{})) << spec.Name << " changed nothing";
  }
}

struct Words {
  std::vector<std::string> Args;
  bool Accepted;
  std::string Shows;  // in the error, or in Describe() of what was parsed
};

TEST(CommandLine, ShortHelpVersionSwitchesAndTheDosLineAfterTheDashes) {
  const Words rows[] = {
      {{"-h"}, true, "100"},
      {{"-V"}, true, "010"},
      {{"--", "-x", "/SB"}, true, "tail -x /SB"},
      {{"--headless", "--", "--help"}, true, "tail --help"},
      {{"/SBtrouble", "-h"}, true, "tail /SBtrouble -h"},  // the DOS line starts at its first word
      {{"-x"}, false, "goes after --"},
      {{"--headless=yes"}, false, "--headless takes no value"},
      {{"--card="}, false, "not ''"},
      {{"--png-at=5"}, false, "needs a time in seconds and a directory"},
      {{"--display", "terminal=blank"}, false, "symbols, sixel or kitty"},
      {{"--display", "window=sixel"}, false, "window, terminal or terminal="},
      {{"--display", "terminal=kitty"}, true, "display terminal=kitty"},
      {{"--display=terminal=symbols"}, true, "display terminal=symbols"},
  };
  for (const Words& row : rows) {
    host::Options o;
    std::string error;
    bool ok = Parse(row.Args, o, error);
    EXPECT_EQ(ok, row.Accepted) << row.Args[0] << ": " << error;
    EXPECT_NE((ok ? Describe(o) : error).find(row.Shows), std::string::npos)
        << row.Args[0] << ": " << (ok ? Describe(o) : error);
  }
}

TEST(CommandLine, EveryNumberIsPlainDecimalWithoutSpacesOrAPrefix) {
  const Words rows[] = {
      {{"--key-at", "0x10"}, false, "--key-at"},
      {{"--key-at", " 5"}, false, "--key-at"},
      {{"--key-at", "5 "}, false, "--key-at"},
      {{"--key-at", "1e3"}, false, "--key-at"},
      {{"--key-at", "-1"}, false, "--key-at"},
      {{"--key-at", "5."}, false, "--key-at"},
      {{"--key-at", ".5"}, false, "--key-at"},
      {{"--key-at", "12.5"}, true, "keys 12.5 "},
      {{"--key-at", "20"}, true, "keys 20 "},
      {{"--volume", "0x10"}, false, "--volume"},
      {{"--volume", " -6"}, false, "--volume"},
      {{"--volume", "inf"}, false, "--volume"},
      {{"--volume", "-6.5"}, true, "vol -6.5 "},
      {{"--volume", "+6"}, true, "vol 6 "},
      {{"--volume", "25"}, false, "--volume"},
      {{"--memory", "0x40"}, false, "--memory"},
      {{"--memory", "64 "}, false, "--memory"},
      {{"--memory", "6.4"}, false, "--memory"},
      {{"--memory", "+64"}, false, "--memory"},
      {{"--memory", "064"}, true, "mem 64 "},
      {{"--scale", " 2"}, false, "--scale"},
      {{"--card-irq", "0x5"}, false, "--card-irq"},
      {{"--record", "a.mp4", "--record-size", "0x640x480"}, false, "--record-size"},
      {{"--png-at", "1e1", "."}, false, "--png-at"},
  };
  for (const Words& row : rows) {
    host::Options o;
    std::string error;
    bool ok = Parse(row.Args, o, error);
    EXPECT_EQ(ok, row.Accepted) << row.Args[0] << " '" << row.Args[1] << "': " << error;
    EXPECT_NE((ok ? Describe(o) : error).find(row.Shows), std::string::npos) << (ok ? Describe(o) : error);
  }
}

TEST(CommandLine, ShortSwitchesPrintWhatTheLongOnesDo) {
  const std::string binary = MODE13_BINARY;
  for (auto [short_form, long_form] : {std::pair{"-h", "--help"}, std::pair{"-V", "--version"}}) {
    harness::Ran s = harness::Shell(binary + " " + short_form);
    harness::Ran l = harness::Shell(binary + " " + long_form);
    EXPECT_EQ(s.ExitCode, 0) << short_form;
    EXPECT_EQ(s.Output, l.Output) << short_form;
    EXPECT_FALSE(s.Output.empty());
  }
}

// A reader that goes away is the normal end of a pipe: exit 128 + SIGPIPE and not a word; a
// full device stays a failure with its message.
TEST(BrokenPipe, AReaderThatWentAwayEndsTheRunQuietlyWith141) {
  struct Row {
    std::vector<std::string> Args;
    Out Stdout;
    int Code;
    bool Said;
  };
  const Row rows[] = {
      {{"--headless", "--card", "none", "--key-at", "3"}, Out::ClosedPipe, 128 + SIGPIPE, false},
      {{"--help"}, Out::ClosedPipe, 128 + SIGPIPE, false},
      {{"--headless", "--card", "none", "--key-at", "3"}, Out::Full, 2, true},
      {{"--help"}, Out::Full, 2, true},
  };
  for (const Row& row : rows) {
    Outcome r = RunBinary({.Args = row.Args, .Stdout = row.Stdout});
    EXPECT_EQ(r.ExitCode, row.Code) << row.Args[0] << " " << int(row.Stdout) << r.Errors;
    EXPECT_EQ(r.Errors.find("standard output") != std::string::npos, row.Said) << r.Errors;
    EXPECT_TRUE(r.TerminalRestored);
  }
  // The same through a shell's pipe that head has read from and left: the program starts once
  // head is gone (head reading one byte of the pipe first), so its first write finds no reader.
  Scratch s("broken-pipe");
  const std::string fifo = s / "pipe";
  harness::Ran ran = harness::Shell("mkfifo " + fifo + " && { head -c 1 <" + fifo + " >/dev/null & } && exec 3>" +
                                    fifo + " && printf x >&3 && wait && " + std::string(MODE13_BINARY) +
                                    " --headless --card sb16 --key-at 3 2>" + (s / "err") +
                                    " </dev/null >&3; echo $? >" + (s / "code"));
  EXPECT_EQ(harness::Read(s / "code"), "141\n");
  EXPECT_EQ(harness::Read(s / "err"), "");
}

// ---------------------------------------------------------------------------------------------
// Names in messages.

TEST(Quoting, ControlsInANameAreEscapedNeverSent) {
  const std::pair<std::string, std::string> rows[] = {
      {"plain.wav", "'plain.wav'"},
      {"nodir/\x1b[31mRED\x1b]0;TITLE\a.wav", "'nodir/\\e[31mRED\\e]0;TITLE\\a.wav'"},
      {"tab\tnew\nline\r", "'tab\\tnew\\nline\\r'"},
      {"back\\slash", "'back\\\\slash'"},
      {"caf\xc3\xa9 \xe2\x96\xa0", "'caf\xc3\xa9 \xe2\x96\xa0'"},  // printable UTF-8 stays
      {"csi\xc2\x9b"
       "31m",
       "'csi\\xC2\\x9B31m'"},  // a C1 control in UTF-8
      {"raw\x9b"
       "31m\xff",
       "'raw\\x9B31m\\xFF'"},  // bytes that are no UTF-8
      {"del\x7f", "'del\\x7F'"},
  };
  for (const auto& [name, quoted] : rows) EXPECT_EQ(host::Quoted(name), quoted);
  EXPECT_EQ(host::Printable("line one\nline \x1b[2J two"), "line one\nline \\e[2J two");
}

TEST(Quoting, AnOutputsNameReachesTheTerminalOnlyEscaped) {
  const std::string evil = "nodir/\x1b[31mRED\x1b]0;TITLE\a";
  for (const char* option : {"--wav", "--trace", "--digest", "--dump-frames"}) {
    Outcome r = RunBinary({.Args = {"--headless", "--card", "none", "--key-at", "1", option, evil + ".out"}});
    EXPECT_EQ(r.ExitCode, 2) << option << r.Errors;
    EXPECT_EQ(r.Errors.find('\x1b'), std::string::npos) << option << r.Errors;
    EXPECT_EQ(r.Errors.find('\a'), std::string::npos) << option << r.Errors;
    EXPECT_NE(r.Errors.find("\\e[31mRED\\e]0;TITLE\\a"), std::string::npos) << option << r.Errors;
  }
  Outcome bad_value = RunBinary({.Args = {"--card", "\x1b[2J"}});
  EXPECT_EQ(bad_value.ExitCode, 2);
  EXPECT_EQ(bad_value.Errors.find('\x1b'), std::string::npos) << bad_value.Errors;
}

// ---------------------------------------------------------------------------------------------
// Outputs: one file each, links, FIFOs, and everything checked before the run.

// The file outputs, each with a name it takes (a recording must be named for its container).
struct FileOutput {
  const char* Option;
  std::vector<std::string> Extra;  // what the option needs beside it
};
const FileOutput FileOutputs[] = {
    {"--wav", {}}, {"--trace", {}}, {"--digest", {}}, {"--record", {"--record-size", "320x240"}}};

TEST(OneFileTwoOutputs, AnyPairNamingOneFileIsRefusedBeforeAnythingAndTheOldFileStays) {
  Scratch s("two-outputs");
  const std::string target = s / "x.mp4";
  fs::create_directories(s.Dir / "sub");
  fs::create_symlink("x.mp4", s / "link.mp4");
  // Names of one file: as given, with ./, absolute, through a directory and back, a link to it,
  // a hard link of it.
  for (size_t i = 0; i < std::size(FileOutputs); ++i)
    for (size_t j = 0; j < std::size(FileOutputs); ++j) {
      if (i == j) continue;
      for (const std::string& other : {std::string("x.mp4"), std::string("./x.mp4"), target,
                                       std::string("sub/../x.mp4"), std::string("link.mp4"), std::string("hard.mp4")}) {
        { std::ofstream(target) << "precious\n"; }
        fs::remove(s / "hard.mp4");
        fs::create_hard_link(target, s / "hard.mp4");
        std::vector<std::string> args = {
            "--headless",          "--card", "none", "--key-at", "1", FileOutputs[i].Option, "x.mp4",
            FileOutputs[j].Option, other};
        for (const FileOutput* o : {&FileOutputs[i], &FileOutputs[j]})
          args.insert(args.end(), o->Extra.begin(), o->Extra.end());
        Outcome r = RunBinary({.Args = args, .Stdin = In::Empty, .Cwd = s.Dir.string()});
        std::string what = std::string(FileOutputs[i].Option) + " x.mp4 " + FileOutputs[j].Option + " " + other;
        EXPECT_EQ(r.ExitCode, 2) << what << r.Errors;
        EXPECT_NE(r.Errors.find(FileOutputs[std::min(i, j)].Option), std::string::npos) << what << r.Errors;
        EXPECT_NE(r.Errors.find(FileOutputs[std::max(i, j)].Option), std::string::npos) << what << r.Errors;
        EXPECT_NE(r.Errors.find("the same file"), std::string::npos) << what << r.Errors;
        EXPECT_EQ(harness::Read(target), "precious\n") << what;
        EXPECT_EQ(s.Files(), (std::vector<std::string>{"hard.mp4", "link.mp4", "sub", "x.mp4"})) << what;
      }
    }
}

TEST(OneFileTwoOutputs, TwoFilesInOneDirectoryAreBothWritten) {
  Scratch s("two-files");
  Outcome r = RunBinary({.Args = {"--headless", "--card", "sb16", "--key-at", "1", "--wav", s / "a", "--trace", s / "b",
                                  "--digest", s / "c"},
                         .Stdin = In::Empty});
  ASSERT_EQ(r.ExitCode, 0) << r.Errors;
  EXPECT_EQ(harness::Read(s / "a").substr(0, 4), "RIFF");
  EXPECT_NE(harness::Read(s / "b").find("dsp"), std::string::npos);
  EXPECT_FALSE(harness::Read(s / "c").empty());
  EXPECT_EQ(s.Files(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Links, ADanglingLinkWritesWhatItPointsToAndALoopIsRefused) {
  Scratch s("links");
  fs::create_directories(s.Dir / "deep");
  fs::create_symlink("target_new.wav", s / "d");
  fs::create_symlink("deep/new.wav", s / "into");
  fs::create_symlink("loop_b", s / "loop_a");
  fs::create_symlink("loop_a", s / "loop_b");
  fs::create_symlink("loop_a", s / "to_loop");
  struct Row {
    const char* Link;
    std::string Made;  // the file the run made, or "" for a refusal
  };
  for (const Row& row :
       {Row{"d", "target_new.wav"}, Row{"into", "deep/new.wav"}, Row{"loop_a", ""}, Row{"to_loop", ""}}) {
    Outcome r = RunBinary(
        {.Args = {"--headless", "--card", "none", "--key-at", "1", "--wav", s / row.Link}, .Stdin = In::Empty});
    EXPECT_TRUE(fs::is_symlink(s / row.Link)) << row.Link << " replaced";
    if (row.Made.empty()) {
      EXPECT_EQ(r.ExitCode, 2) << row.Link;
      EXPECT_NE(r.Errors.find("Too many levels of symbolic links"), std::string::npos) << r.Errors;
      EXPECT_NE(r.Errors.find("'" + (s / row.Link) + "'"), std::string::npos) << r.Errors;
    } else {
      EXPECT_EQ(r.ExitCode, 0) << row.Link << r.Errors;
      EXPECT_EQ(harness::Read(s / row.Made).substr(0, 4), "RIFF") << row.Made;
    }
  }
  EXPECT_EQ(s.Files(),
            (std::vector<std::string>{"d", "deep", "into", "loop_a", "loop_b", "target_new.wav", "to_loop"}));
  EXPECT_EQ(s.Files(s.Dir / "deep"), (std::vector<std::string>{"new.wav"}));
}

TEST(RecordIntoAFifo, IsRefusedAtOnceAndTheWaitingReaderIsLetGo) {
  Scratch s("record-fifo");
  const std::string fifo = s / "f.mkv";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::atomic<bool> ended{false};
  std::thread reader([&] {
    int fd = open(fifo.c_str(), O_RDONLY);  // waits for a writer, as `cat f.mkv` does
    char byte;
    while (fd >= 0 && read(fd, &byte, 1) > 0) {
    }
    if (fd >= 0) close(fd);
    ended = true;
  });
  // The reader is waiting before the run starts.
  for (int i = 0; i < 200; ++i) {
    bool waiting = false;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      std::ifstream wchan(task.path() / "wchan");
      std::string where;
      wchan >> where;
      waiting |= where.find("fifo") != std::string::npos || where.find("pipe") != std::string::npos;
    }
    if (waiting) break;
    usleep(10'000);
  }
  Outcome r = RunBinary({.Args = {"--record", fifo, "--record-lossless"}, .Stdin = In::Empty});
  for (int i = 0; i < 500 && !ended; ++i) usleep(10'000);
  EXPECT_TRUE(ended) << "the reader was left blocked";
  if (!ended) close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // let it go now
  reader.join();
  EXPECT_EQ(r.ExitCode, 2) << r.Errors;
  EXPECT_NE(r.Errors.find("FIFO"), std::string::npos) << r.Errors;
}

// Each kind of output whose target cannot be made is refused before the run: nothing is
// encoded, and the other outputs of the run (a trace, a WAV) are not made either.
TEST(OutputsCheckedFirst, AnUnmakeableTargetOfAnyKindIsRefusedBeforeTheRun) {
  Scratch s("checked-first");
  const std::string long_name(256, 'n');
  fs::create_directories(s.Dir / "ro");
  fs::permissions(s.Dir / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(s.Dir / "tools");
  fs::create_symlink("/usr/bin/ffmpeg", s.Dir / "tools" / "ffmpeg");  // ffmpeg without ffprobe
  fs::permissions(s.Dir, fs::perms::all);                             // for the unprivileged user the runs are made as
  const std::string only_ffmpeg = "PATH=" + (s.Dir / "tools").string();
  struct Row {
    std::vector<std::string> Args;
    std::string Says;
    bool WithoutFfprobe = false;
  };
  const Row rows[] = {
      {{"--wav", s / long_name}, "too long"},
      {{"--digest", s / long_name}, "too long"},
      {{"--trace", s / (long_name + ".txt")}, "too long"},
      {{"--record", s / (long_name + ".mp4")}, "too long"},
      {{"--record", s / (std::string(252, 'n') + ".mp4")}, "too long"},
      {{"--wav", s / "nodir/a.wav"}, "is not a directory"},
      {{"--digest", s / "ro/digest.txt"}, "Permission denied"},
      {{"--record", s / "ro/show.mp4"}, "Permission denied"},
      {{"--dump-frames", s / "ro"}, "Permission denied"},
      {{"--png-at", "1", s / "ro"}, "Permission denied"},
      {{"--record", s / "show.mp4"}, "'ffprobe'", true},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {"--card", "sb16", "--key-at", "1", "--trace", s / "kept.txt"};
    bool recording = row.Args[0] == "--record";
    if (!recording) args.insert(args.begin(), "--headless");
    if (!recording) args.insert(args.end(), {"--wav", s / "kept.wav"});
    args.insert(args.end(), row.Args.begin(), row.Args.end());
    std::vector<std::pair<std::string, const char*>> env;
    if (row.WithoutFfprobe) env = {{"PATH", only_ffmpeg.c_str() + 5}};
    Outcome r = RunBinary({.Args = args, .Stdin = In::Empty, .Env = env, .Unprivileged = true});
    EXPECT_EQ(r.ExitCode, 2) << row.Args[0] << r.Errors;
    EXPECT_EQ(harness::Lines(r.Errors), 1) << r.Errors;
    EXPECT_NE(r.Errors.find(row.Says), std::string::npos) << row.Args[0] << r.Errors;
    EXPECT_NE(r.Errors.find(row.Args[0]), std::string::npos) << r.Errors;
    EXPECT_EQ(s.Files(), (std::vector<std::string>{"ro", "tools"})) << row.Args[0] << " left files";
  }
}

// ---------------------------------------------------------------------------------------------
// Memory.

TEST(OutOfMemory, EndsWithExitTwoAndItsWordsThroughTheExitChain) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory alone needs more address space than this limit";
#endif
  Scratch s("memory");
  Outcome r = RunBinary({.Args = {"--headless", "--card", "sb16", "--wav", s / "w.wav", "--key-at", "2"},
                         .Stdin = In::Empty,
                         .Limits = {{RLIMIT_AS, 8000 * 1024}}});
  EXPECT_EQ(r.ExitCode, 2) << r.Errors;
  EXPECT_EQ(r.Errors, "mode13: out of memory\n");
  EXPECT_EQ(r.Errors.find("terminate"), std::string::npos);
  EXPECT_TRUE(r.TerminalRestored);
  EXPECT_TRUE(s.Files().empty());
}

// ---------------------------------------------------------------------------------------------
// The device module.

// A copy of the program with a module of its own beside it, as the build tree lays it out.
struct ProgramCopy {
  Scratch Dir;
  std::string Binary;
  explicit ProgramCopy(const std::string& name) : Dir(name) {
    Binary = Dir / "mode13";
    fs::copy_file(MODE13_BINARY, Binary);
    fs::create_directories(Dir.Dir / "lib" / "mode13");
  }
  std::string Module() const { return Dir / "lib/mode13/mode13-devices.so"; }
};

TEST(DeviceModule, ACutShortModuleIsRefusedWithItsReasonNotACrash) {
  ProgramCopy copy("module-cut");
  const std::string whole = harness::Read(std::string(MODE13_BUILD_DIR) + "/lib/mode13/mode13-devices.so");
  ASSERT_GT(whole.size(), 100'000u);
  for (size_t size : {size_t{40'000}, size_t{1'000}, whole.size() - 1}) {
    { std::ofstream(copy.Module(), std::ios::binary | std::ios::trunc) << whole.substr(0, size); }
    harness::Ran r =
        harness::Shell("cd " + copy.Dir.Dir.string() +
                       " && env -u SDL_VIDEODRIVER DISPLAY= WAYLAND_DISPLAY= ./mode13 --card none </dev/null");
    EXPECT_EQ(r.ExitCode, 2) << size << r.Output;
    EXPECT_NE(r.Output.find("is damaged"), std::string::npos) << size << r.Output;
    EXPECT_NE(r.Output.find(std::to_string(size) + " bytes"), std::string::npos) << r.Output;
  }
}

// Without /proc the program cannot know its own file: it must not take the module from the
// working directory (where anybody may have planted one) instead.
TEST(DeviceModule, WithoutProcNoModuleIsLoadedFromTheWorkingDirectory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's run-time cannot end a program cleanly without /proc";
#endif
  if (harness::Shell("unshare -m --propagation private true").ExitCode != 0)
    GTEST_SKIP() << "no private mount namespace can be made here";
  Scratch s("planted");
  fs::create_directories(s.Dir / "lib" / "mode13");
  fs::copy_file(MODE13_PLANTED_MODULE, s / "lib/mode13/mode13-devices.so");
  const std::string mark = s / "planted-module-ran";
  harness::Ran r = harness::Shell("cd " + s.Dir.string() + " && env -u SDL_VIDEODRIVER MODE13_PLANTED_MARK=" + mark +
                                  " unshare -m --propagation private sh -c 'mount -t tmpfs none /proc && exec " +
                                  MODE13_BINARY + " --card none' </dev/null");
  EXPECT_FALSE(fs::exists(mark)) << "the planted module ran";
  EXPECT_EQ(r.ExitCode, 2) << r.Output;
  EXPECT_NE(r.Output.find("cannot find the program's own file"), std::string::npos) << r.Output;
  // With /proc the same run finds the real module beside the program (and no display).
  harness::Ran with_proc =
      harness::Shell("cd " + s.Dir.string() + " && MODE13_PLANTED_MARK=" + mark +
                     " env -u SDL_VIDEODRIVER DISPLAY= WAYLAND_DISPLAY= " + MODE13_BINARY + " --card none </dev/null");
  EXPECT_FALSE(fs::exists(mark)) << "the planted module ran";
  EXPECT_EQ(with_proc.Output.find("program's own file"), std::string::npos) << with_proc.Output;
}

// ---------------------------------------------------------------------------------------------
// The terminal's picture form.

TEST(PictureForm, AMultiplexerShowsWhatItAnswersNotWhatTheOuterTerminalCould) {
  struct Row {
    const char* Name;
    const char* Term;
    const char* Tmux;
    const char* Sty;
    std::string Replies;  // what the terminal (or the multiplexer) answered
    const char* Chosen;
    host::PictureForm Form;
  };
  const std::string kitty_ok = "\x1b_Gi=31;OK\x1b\\";
  const Row rows[] = {
      {"tmux without sixel", "tmux-256color", "/tmp/tmux-0/default,1,0", nullptr, "\x1b[?1;2c", "",
       host::PictureForm::Symbols},
      {"tmux with sixel", "tmux-256color", "/tmp/tmux-0/default,1,0", nullptr, "\x1b[?62;4;22c", "",
       host::PictureForm::Sixel},
      {"tmux passing a kitty answer", "screen", "/tmp/tmux-0/default,1,0", nullptr, kitty_ok + "\x1b[?62c", "",
       host::PictureForm::Symbols},
      {"screen by STY", "xterm-256color", nullptr, "1234.pts-0", "\x1b[?1;2c", "", host::PictureForm::Symbols},
      {"screen by TERM", "screen.xterm-256color", nullptr, nullptr, "\x1b[?62;4c", "", host::PictureForm::Sixel},
      {"kitty", "xterm-kitty", nullptr, nullptr, kitty_ok + "\x1b[?62;c", "", host::PictureForm::Kitty},
      {"kitty's TERM, no kitty answer", "xterm-kitty", nullptr, nullptr, "\x1b[?62;22c", "",
       host::PictureForm::Symbols},
      {"a sixel terminal", "xterm-256color", nullptr, nullptr, "\x1b[?63;1;2;4;6;9c", "", host::PictureForm::Sixel},
      {"44 is not 4", "xterm-256color", nullptr, nullptr, "\x1b[?64;44c", "", host::PictureForm::Symbols},
      {"no answer", "xterm-kitty", nullptr, nullptr, "", "", host::PictureForm::Symbols},
      {"a half answer", "foot", nullptr, nullptr, "\x1b[?62;4", "", host::PictureForm::Symbols},
      {"chosen symbols", "xterm-kitty", nullptr, nullptr, kitty_ok + "\x1b[?62;4c", "symbols",
       host::PictureForm::Symbols},
      {"chosen sixel", "tmux", "x", nullptr, "", "sixel", host::PictureForm::Sixel},
      {"chosen kitty", "xterm", nullptr, nullptr, "", "kitty", host::PictureForm::Kitty},
  };
  for (const Row& row : rows) {
    bool multiplexer = host::InMultiplexer(row.Term, row.Tmux, row.Sty);
    EXPECT_EQ(host::ChoosePictureForm(row.Chosen, multiplexer, host::ParseAnswers(row.Replies)), row.Form) << row.Name;
  }
  EXPECT_FALSE(host::InMultiplexer("xterm-256color", "", ""));
  EXPECT_FALSE(host::InMultiplexer(nullptr, nullptr, nullptr));
}

// The program in a pseudo-terminal of its own (standard input, output and error), driven step by
// step: what it wrote so far, typed keys, signals, and a terminal that stops reading.
class PtyRun {
 public:
  PtyRun(const std::vector<std::string>& args, const std::vector<std::pair<std::string, const char*>>& env = {})
      : launch_(
            {.Args = args, .Stderr = harness::Err::Terminal, .Env = env, .Size = {24, 80, 0, 0}, .FlowControl = true}),
        master_(launch_.Master()),
        pid_(launch_.Pid()) {}
  pid_t Pid() const { return pid_; }
  const std::string& Shown() const { return shown_; }
  // Reads what the terminal shows for up to `ms`.
  void Drain(int ms) {
    const auto until = harness::Clock::now() + std::chrono::milliseconds(ms);
    do {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        char buffer[65536];
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) shown_.append(buffer, size_t(n));
        else return;
      }
    } while (harness::Clock::now() < until);
  }
  // Reads until the terminal has shown `text` after `from`; false after `seconds`.
  bool WaitFor(const std::string& text, int seconds = 30, size_t from = 0) {
    const auto until = harness::Clock::now() + std::chrono::seconds(seconds);
    while (shown_.find(text, from) == std::string::npos) {
      if (harness::Clock::now() > until || Ended()) return shown_.find(text, from) != std::string::npos;
      Drain(20);
    }
    return true;
  }
  void Type(const std::string& keys) { (void)!write(master_, keys.data(), keys.size()); }
  // The exit code (128 + N after signal N) once the program has ended within `seconds`, reading
  // the terminal meanwhile when `drain`; -1 when it has not.
  int WaitForExit(int seconds, bool drain = true) {
    const auto until = harness::Clock::now() + std::chrono::seconds(seconds);
    while (!Ended() && harness::Clock::now() < until) {
      if (drain) Drain(20);
      else usleep(20'000);
    }
    return code_;
  }
  bool Ended() { return launch_.Reaped(code_); }
  // The terminal's modes are the ones it started with (the flow control's among them), as
  // harness::TerminalRestored has them, whatever the terminal showed.
  bool ModesRestored() const { return launch_.Restored("") && Modes().c_iflag == launch_.ModesBefore().c_iflag; }
  termios Modes() const {
    termios now{};
    tcgetattr(master_, &now);
    return now;
  }
  // Bytes written by the program that the terminal holds unread.
  int Unread() const {
    int n = 0;
    ioctl(master_, FIONREAD, &n);
    return n;
  }
  // The processor time the program has used so far, in seconds.
  double CpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
      if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

 private:
  harness::Launch launch_;
  int master_ = -1;
  pid_t pid_ = -1;
  int code_ = -1;
  std::string shown_;
};

constexpr char FrameBegins[] = "\x1b[?2026h";
constexpr char FrameEnds[] = "\x1b[?2026l";

// The terminal display asks the terminal (here: the test) and draws what the answer allows;
// a terminal that answers nothing gets block symbols, never a blank show.
TEST(PictureForm, TheTerminalIsAskedAndAnUnansweredQueryFallsBackToSymbols) {
  struct Row {
    const char* Name;
    std::vector<std::pair<std::string, const char*>> Env;
    std::string Answer;  // typed back once the query arrives; "" for none
    std::string Display;
    bool Sixel;  // the frames are sixel images, else block symbols
  };
  const Row rows[] = {
      {"Konsole's variable inside tmux",
       {{"KONSOLE_VERSION", "230805"}, {"TMUX", "/tmp/t,1,0"}},
       "\x1b[?1;2c",
       "terminal",
       false},
      {"kitty's TERM, nothing answering", {{"TERM", "xterm-kitty"}}, "", "terminal", false},
      {"mlterm's TERM, no sixel answered", {{"TERM", "mlterm"}}, "\x1b[?1;2c", "terminal", false},
      {"a terminal that answers sixel", {{"TERM", "mlterm"}}, "\x1b[?62;4c", "terminal", true},
      {"a terminal that suggests no graphics is not asked", {}, "", "terminal=", false},
      {"sixel chosen, nothing asked", {}, "", "terminal=sixel", true},
      {"symbols chosen", {{"KONSOLE_VERSION", "230805"}}, "\x1b[?62;4c", "terminal=symbols", false},
  };
  for (const Row& row : rows) {
    std::string display = row.Display == "terminal=" ? "terminal" : row.Display;
    PtyRun run({"--display", display, "--card", "none"}, row.Env);
    bool asked = run.WaitFor("\x1b[c", 10);
    EXPECT_EQ(asked, row.Display == "terminal") << row.Name;
    if (asked && !row.Answer.empty()) run.Type(row.Answer);
    run.Type(" ");  // past the first text screen
    ASSERT_TRUE(run.WaitFor(FrameEnds, 30)) << row.Name << ": no picture";
    size_t frame = run.Shown().find(FrameBegins);
    std::string first = run.Shown().substr(frame, run.Shown().find(FrameEnds, frame) - frame);
    EXPECT_EQ(first.find("\x1bP") != std::string::npos, row.Sixel) << row.Name;
    EXPECT_EQ(run.Shown().find("\x1b_Ga=T"), std::string::npos) << row.Name << ": kitty graphics sent";
    if (!row.Sixel) EXPECT_NE(first.find("\x1b[38;"), std::string::npos) << row.Name << ": a blank frame";
    kill(run.Pid(), SIGTERM);
    EXPECT_EQ(run.WaitForExit(30), 128 + SIGTERM) << row.Name;
    EXPECT_TRUE(run.ModesRestored()) << row.Name;
  }
}

// ---------------------------------------------------------------------------------------------
// A terminal that takes no output.

// Ctrl+S is a key: it neither stops the output nor the program (it ends the show's main scene,
// as any key does), and the terminal's flow control is back afterwards.
TEST(StalledTerminal, CtrlSIsAKeyLikeAnyOther) {
  PtyRun run({"--display", "terminal", "--card", "none"});
  run.Type(" ");
  ASSERT_TRUE(run.WaitFor(FrameEnds, 30));
  EXPECT_FALSE(run.Modes().c_iflag & IXON) << "flow control on during the show";
  run.Type("\x13");
  EXPECT_EQ(run.WaitForExit(40), 0) << "held by Ctrl+S";
  EXPECT_TRUE(run.ModesRestored());
}

// A terminal that stops reading (a stalled connection, a held reader) holds the program's
// writes; a signal still ends it, and restores the modes, without the terminal taking anything.
TEST(StalledTerminal, ASignalEndsTheProgramWhileNothingIsRead) {
  for (int signals : {1, 2}) {
    PtyRun run({"--display", "terminal", "--card", "none"});
    run.Type(" ");
    ASSERT_TRUE(run.WaitFor(FrameEnds, 30));
    // Nothing read from here on: the terminal's buffers fill and the writes wait.
    const auto until = harness::Clock::now() + std::chrono::seconds(30);
    while (run.Unread() < 4000 && harness::Clock::now() < until) usleep(20'000);
    ASSERT_GE(run.Unread(), 4000) << "the terminal's buffer never filled";
    usleep(500'000);  // the rest of the way into the full buffers behind it
    for (int i = 0; i < signals; ++i) kill(run.Pid(), SIGTERM);
    EXPECT_EQ(run.WaitForExit(20, /*drain=*/false), 128 + SIGTERM) << signals << " signal(s) ignored while stalled";
    EXPECT_TRUE(run.ModesRestored());
  }
}

// ---------------------------------------------------------------------------------------------
// A headless run at a terminal.

TEST(HeadlessAtATerminal, WaitsForThePersonsKeyWithoutSpendingACore) {
  PtyRun run({"--headless"});
  ASSERT_TRUE(run.WaitFor("press a key here", 10)) << run.Shown();
  run.Drain(500);
  const auto wall_start = harness::Clock::now();
  double cpu_start = run.CpuSeconds();
  run.Drain(2000);
  double wall = std::chrono::duration<double>(harness::Clock::now() - wall_start).count();
  double cpu = run.CpuSeconds() - cpu_start;
  EXPECT_LT(cpu, 0.10 * wall) << cpu << " s of processor time in " << wall << " s";
  EXPECT_FALSE(run.Ended()) << "ended without a key";
  // Keys until the show is over: the first ends the main scene, a later one the end screen.
  const auto until = harness::Clock::now() + std::chrono::seconds(60);
  while (!run.Ended() && harness::Clock::now() < until) {
    run.Type(" ");
    run.Drain(500);
  }
  EXPECT_EQ(run.WaitForExit(5), 0);
  size_t said = 0;
  for (size_t at = run.Shown().find("press a key here"); at != std::string::npos;
       at = run.Shown().find("press a key here", at + 1))
    ++said;
  EXPECT_EQ(said, 1u) << "said more than once";
}

// A scripted key keeps a headless run unpaced and deterministic, also at a terminal.
TEST(HeadlessAtATerminal, AScriptedRunIsTheSameAtATerminalAsWithoutOne) {
  Scratch s("headless-scripted");
  PtyRun at_terminal({"--headless", "--key-at", "20", "--digest", s / "terminal.txt"});
  EXPECT_EQ(at_terminal.WaitForExit(60), 0);
  EXPECT_EQ(at_terminal.Shown().find("press a key here"), std::string::npos);
  Outcome piped =
      RunBinary({.Args = {"--headless", "--key-at", "20", "--digest", s / "piped.txt"}, .Stdin = In::Empty});
  EXPECT_EQ(piped.ExitCode, 0);
  EXPECT_FALSE(harness::Read(s / "terminal.txt").empty());
  EXPECT_EQ(harness::Read(s / "terminal.txt"), harness::Read(s / "piped.txt"));
}

}  // namespace
