// SPDX-License-Identifier: MIT
// The sound device by name: --list-audio-devices shows SDL's names one a line (a notice when
// there are none), --audio-device plays through the one named, and a name no device has is
// refused naming the devices there are, before the show starts.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "binary_harness.h"

namespace {

using harness::In;
using harness::Outcome;
using harness::Read;
using harness::RunBinary;
using harness::Scratch;

// SDL's own list of output devices under `driver`, asked in this process.
std::vector<std::string> SdlOutputs(const char* driver) {
  std::vector<std::string> names;
  // A driver that cannot start gives an empty list, the same as one without devices, so callers
  // that need a name must assert on it.
  if (SDL_AudioInit(driver) != 0) return names;
  // The 0 asks for output devices rather than capture ones. SDL may answer -1 for an unknown
  // count, and the loop then adds nothing. Each name is copied into a string here because SDL owns
  // the original, which must not be used after SDL_AudioQuit.
  for (int i = 0, n = SDL_GetNumAudioDevices(0); i < n; ++i) names.emplace_back(SDL_GetAudioDeviceName(i, 0));
  SDL_AudioQuit();
  return names;
}

// Splits at each newline and keeps empty lines. Text after the last newline gets a mark, so output
// lacking its final newline cannot equal the expected names: "a\nb" gives "a" and "b (no line
// end)", while "a\n" gives only "a".
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start) + " (no line end)");
  return lines;
}

// The parameter is an SDL driver name, used both to ask SDL in this process and to set the
// environment of the run, so the two lists are comparable.
class ListedUnder : public ::testing::TestWithParam<const char*> {};

TEST_P(ListedUnder, EachDeviceIsOneLineAsSdlNamesIt) {
  const std::vector<std::string> expected = SdlOutputs(GetParam());
  // Without this, an empty expected list would match a run that printed nothing.
  ASSERT_FALSE(expected.empty()) << "SDL's " << GetParam() << " driver names its one device";
  // The disk driver writes its sound to the file SDL_DISKAUDIOFILE names; /dev/null keeps it from
  // leaving one behind.
  Outcome r = RunBinary({.Args = {"--list-audio-devices"},
                         .Stdin = In::Empty,
                         .Env = {{"SDL_AUDIODRIVER", GetParam()}, {"SDL_DISKAUDIOFILE", "/dev/null"}}});
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
  EXPECT_EQ(LinesOf(r.Terminal), expected) << r.Terminal;
  EXPECT_EQ(r.Errors, "");
}

// Both drivers work without sound hardware, so the tests do not depend on the machine.
INSTANTIATE_TEST_SUITE_P(Drivers, ListedUnder, ::testing::Values("dummy", "disk"));

TEST(AudioDevices, NoneToListIsANoticeAndNotAFailure) {
  // ALSA without its configuration knows no device (and says nothing of it: that is ours).
  Outcome r = RunBinary({.Args = {"--list-audio-devices"},
                         .Stdin = In::Empty,
                         .Env = {{"SDL_AUDIODRIVER", "alsa"}, {"ALSA_CONFIG_PATH", "/nonexistent"}}});
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
  // The notice goes to the error stream alone, so whoever reads the list from standard output gets
  // zero lines.
  EXPECT_EQ(r.Terminal, "");
  EXPECT_EQ(r.Errors, "mode13: no sound device to list (SDL's alsa audio driver names none)\n");
}

TEST(AudioDevices, SoundThatCannotStartIsAFailureWithSdlsReason) {
  Outcome r =
      RunBinary({.Args = {"--list-audio-devices"}, .Stdin = In::Empty, .Env = {{"SDL_AUDIODRIVER", "no-such-driver"}}});
  // Unlike an empty list, which exits with 0, a driver that cannot start is an error.
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Errors.find("mode13: --list-audio-devices: "), std::string::npos) << r.Errors;
  EXPECT_NE(r.Errors.find("no-such-driver"), std::string::npos) << r.Errors;
}

TEST(AudioDevices, TheNamedDevicePlaysTheShow) {
  const std::vector<std::string> names = SdlOutputs("disk");
  // Stops here on an empty list, since names[0] below would be out of range.
  ASSERT_FALSE(names.empty());
  Scratch s("audio-device-disk");
  Outcome r = RunBinary({.Args = {"--audio-device", names[0], "--card", "none", "--key-at", "0.5", "--key-at", "0.6"},
                         .Stdin = In::Empty,
                         .Env = {{"SDL_VIDEODRIVER", "dummy"},
                                 {"SDL_AUDIODRIVER", "disk"},
                                 {"SDL_DISKAUDIOFILE", (s / "played.raw").c_str()}},
                         .Cwd = s.Dir.string()});
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
  EXPECT_EQ(r.Errors.find("no audio device"), std::string::npos) << r.Errors;
  // file_size throws if the file is missing, which gtest also reports as a failure.
  EXPECT_GT(std::filesystem::file_size(s / "played.raw"), 48'000u) << "the device played a second of sound at least";
  // The run's working directory is the scratch directory, so a file created under the device's
  // name would show up in this list.
  EXPECT_EQ(s.Files(), std::vector<std::string>{"played.raw"}) << "the device's name is not a file name";
}

struct Refused {
  // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* Name;
  const char* Driver;
  std::vector<std::string> Args;
  // The whole expected error text without its final newline; NAMES stands for the driver's quoted
  // device names.
  std::string Message;
};

class RefusedDevice : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedDevice, EndsBeforeTheShowSayingWhy) {
  const Refused& c = GetParam();
  Outcome r = RunBinary({.Args = c.Args,
                         .Stdin = In::Empty,
                         .Env = {{"SDL_VIDEODRIVER", "dummy"},
                                 {"SDL_AUDIODRIVER", c.Driver},
                                 {"SDL_DISKAUDIOFILE", "/dev/null"},
                                 {"ALSA_CONFIG_PATH", "/nonexistent"}}});
  EXPECT_EQ(r.ExitCode, 2) << r.Errors;
  std::string message = c.Message;
  // Messages without the marker are compared as they stand. The 5 below is the marker's length.
  if (size_t at = message.find("NAMES"); at != std::string::npos) {
    std::string names;
    // Devices A and B become 'A', 'B': the comma comes only once something is in the string.
    for (const std::string& name : SdlOutputs(c.Driver)) names += (names.empty() ? "'" : ", '") + name + "'";
    message.replace(at, 5, names);
  }
  EXPECT_EQ(r.Errors, message + "\n");
  EXPECT_EQ(r.Terminal.find("tunes"), std::string::npos) << "the show never started: " << r.Terminal;
}

// The headless case names an unknown device too, yet expects only the complaint about the options,
// so that check has to come before the name is looked up.
INSTANTIATE_TEST_SUITE_P(
    Names, RefusedDevice,
    ::testing::Values(
        Refused{"unknown_under_dummy",
                "dummy",
                {"--audio-device", "Speakers 7", "--card", "none"},
                "mode13: --audio-device: no sound device is called 'Speakers 7' (the devices: NAMES). "
                "--list-audio-devices shows the names."},
        Refused{"unknown_under_disk",
                "disk",
                {"--audio-device", "out.raw", "--card", "none"},
                "mode13: --audio-device: no sound device is called 'out.raw' (the devices: NAMES). "
                "--list-audio-devices shows the names."},
        Refused{"unknown_without_devices",
                "alsa",
                {"--audio-device", "hw:0", "--card", "none"},
                "mode13: --audio-device: no sound device is called 'hw:0' (SDL's alsa driver names none). "
                "--list-audio-devices shows the names."},
        Refused{"headless",
                "dummy",
                {"--audio-device", "x", "--headless"},
                "mode13: --audio-device picks the speakers of a show that plays as it goes: it does not go with "
                "--headless or --record"}),
    [](const ::testing::TestParamInfo<Refused>& p) { return std::string(p.param.Name); });

}  // namespace
