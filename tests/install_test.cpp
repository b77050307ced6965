// SPDX-License-Identifier: MIT
// mode13 installed like any other program: `cmake --install` puts the binary, the manual page,
// the desktop entry, the icons and the AppStream metadata in place, each valid for its own
// checker; the Debian package CPack builds depends on what the binary links, and its binary
// runs the show.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <string>

#include "binary_harness.h"
#include "frontend/options.h"

namespace {

namespace fs = std::filesystem;
using harness::Ran;
using harness::Shell;

bool Have(const char* program) { return Shell(std::string("command -v ") + program).ExitCode == 0; }

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"desktop-file-validate", "appstreamcli", "man", "cpack", "dpkg-deb"})
      if (!Have(tool)) GTEST_SKIP() << tool << " is missing (scripts/install-deps installs it)";
    dir_ = fs::temp_directory_path() / ("mode13-install-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(Installed, PutsEveryFileInPlaceAndEachPassesItsChecker) {
  Ran install = Shell("cmake --install '" MODE13_BUILD_DIR "' --prefix '" + dir_.string() + "'");
  ASSERT_EQ(install.ExitCode, 0) << install.Output;
  const fs::path share = dir_ / "share";
  for (const fs::path& file :
       {dir_ / "bin/mode13", dir_ / "lib/games/mode13/mode13-devices.so", share / "man/man6/mode13.6.gz",
        share / "doc/mode13/copyright", share / "doc/mode13/changelog.gz",
        share / "applications/io.github.mode13.mode13.desktop",
        share / "metainfo/io.github.mode13.mode13.metainfo.xml"})
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    fs::path icon = share / "icons/hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps/mode13.png";
    Ran kind = Shell("file -b '" + icon.string() + "'");
    EXPECT_NE(kind.Output.find("PNG image data, " + std::to_string(size) + " x " + std::to_string(size) +
                               ", 8-bit/color RGBA"),
              std::string::npos)
        << icon << ": " << kind.Output;
  }
  Ran desktop =
      Shell("desktop-file-validate '" + (share / "applications/io.github.mode13.mode13.desktop").string() + "'");
  EXPECT_EQ(desktop.ExitCode, 0) << desktop.Output;
  EXPECT_EQ(desktop.Output, "");
  Ran metainfo = Shell("appstreamcli validate --no-net --pedantic '" +
                       (share / "metainfo/io.github.mode13.mode13.metainfo.xml").string() + "'");
  EXPECT_EQ(metainfo.ExitCode, 0) << metainfo.Output;
  EXPECT_EQ(Shell("grep -c '<release version=\"" MODE13_VERSION "\" date=\"" MODE13_RELEASE_DATE "\"/>' '" +
                  (share / "metainfo/io.github.mode13.mode13.metainfo.xml").string() + "'")
                .Output,
            "1\n");

  // The manual page reads without a warning, is dated and versioned as the release is, and has
  // every option and every key of --help, each described for a reader of either.
  Ran page = Shell("MANWIDTH=100 man --warnings -E UTF-8 -l '" + (share / "man/man6/mode13.6.gz").string() + "'");
  EXPECT_EQ(page.ExitCode, 0) << page.Output;
  EXPECT_EQ(page.Output.find("warning"), std::string::npos) << page.Output;
  EXPECT_NE(page.Output.find("mode13 " MODE13_VERSION), std::string::npos) << page.Output;
  EXPECT_NE(page.Output.find(MODE13_RELEASE_DATE), std::string::npos) << page.Output;
  EXPECT_EQ(page.Output.find("this text"), std::string::npos) << "--help's own words";
  for (const host::OptionSpec& option : host::OptionTable())
    EXPECT_NE(page.Output.find(std::string(option.Name) + (*option.Argument ? std::string(" ") + option.Argument : "")),
              std::string::npos)
        << option.Name;
  for (const host::HostKeySpec& key : host::HostKeyTable())
    EXPECT_NE(page.Output.find(key.Keys), std::string::npos) << key.Keys;
  // What a manual page has, and the environment the program reads; nothing in it names a file
  // of the source tree, which is not installed.
  for (const char* part : {"\nENVIRONMENT\n", "\nEXIT STATUS\n", "\nFILES\n", "\nEXAMPLES\n", "\nSEE ALSO\n",
                           "SDL_AUDIODRIVER", "SDL_VIDEODRIVER", "SDL_RENDER_DRIVER", "TERM", "COLORTERM", "NO_COLOR",
                           "XDG_PICTURES_DIR", "128+N", "mode13 --record", "mode13 --display terminal", "--wav"})
    EXPECT_NE(page.Output.find(part), std::string::npos) << part;
  for (const char* source : {"tests/", "docs/", "README", "build/"})
    EXPECT_EQ(page.Output.find(source), std::string::npos) << source;
}

TEST_F(Installed, AsADebianPackageWhoseBinaryRunsTheShow) {
  Ran package = Shell("DEBFULLNAME=Tester DEBEMAIL=tester@mode13.invalid cpack --config '" MODE13_BUILD_DIR
                      "/CPackConfig.cmake' -B '" +
                      dir_.string() + "'");
  ASSERT_EQ(package.ExitCode, 0) << package.Output;
  fs::path deb;
  for (const auto& entry : fs::directory_iterator(dir_))
    if (entry.path().extension() == ".deb") deb = entry.path();
  ASSERT_FALSE(deb.empty()) << package.Output;
  Ran depends = Shell("dpkg-deb -f '" + deb.string() + "' Depends");
  // The binary's libraries and the module's (SDL and chafa are the module's only).
  for (const char* library : {"libsdl2-2.0-0", "libchafa0", "libpng16-16", "libsoxr0", "libstdc++6"})
    EXPECT_NE(depends.Output.find(library), std::string::npos) << depends.Output;
  ASSERT_EQ(Shell("dpkg-deb -x '" + deb.string() + "' '" + (dir_ / "root").string() + "'").ExitCode, 0);
  for (const char* file : {"usr/games/mode13", "usr/lib/games/mode13/mode13-devices.so",
                           "usr/share/man/man6/mode13.6.gz", "usr/share/applications/io.github.mode13.mode13.desktop"})
    EXPECT_TRUE(fs::exists(dir_ / "root" / file)) << file;
  // The back-ends' module is found from the installed binary: the terminal display, asked for
  // with no terminal, is refused by the module itself.
  Ran terminal =
      Shell("{ '" + (dir_ / "root/usr/games/mode13").string() + "' --display terminal </dev/null >/dev/null; }");
  EXPECT_NE(terminal.Output.find("mode13: --display terminal: "), std::string::npos) << terminal.Output;
  Ran show = Shell("'" + (dir_ / "root/usr/games/mode13").string() + "' --headless --card none --key-at 11 </dev/null");
  EXPECT_EQ(show.ExitCode, 0) << show.Output;
  EXPECT_NE(show.Output.find("Tarvok"), std::string::npos) << show.Output;
}

}  // namespace
