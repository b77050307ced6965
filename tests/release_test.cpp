// SPDX-License-Identifier: MIT
// The Debian package as Debian's own checker sees it, and who it names as its maintainer.

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <string>

#include "binary_harness.h"

namespace {

namespace fs = std::filesystem;
using harness::Ran;
using harness::Shell;

// The shell's `command -v` exits with 0 only when it can resolve the name, and nothing is run. The
// name goes in unquoted, so it must be a plain word.
bool Have(const char* program) { return Shell(std::string("command -v ") + program).ExitCode == 0; }

class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves SetUp before dir_ is set. The test body is not run, but TearDown still
    // is, with an empty path.
    for (const char* tool : {"cpack", "dpkg-deb"})
      if (!Have(tool)) GTEST_SKIP() << tool << " is missing (scripts/install-deps installs it)";
    // The process id keeps test processes running side by side out of each other's directory; the
    // removal clears what an earlier process with the same id left.
    dir_ = fs::temp_directory_path() / ("mode13-package-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // cpack with this environment (git's own configuration out of reach unless asked for).
  Ran Make(const std::string& environment) {
    // `environment` is pasted in as shell text, so values with spaces need their own quotes. It
    // comes after the -u options and the git settings, so what it sets wins.
    return Shell("env -u DEBFULLNAME -u DEBEMAIL GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null " + environment +
                 " cpack --config '" MODE13_BUILD_DIR "/CPackConfig.cmake' -B '" + dir_.string() + "'");
  }
  // Takes the first .deb in directory order, which is unspecified, so dir_ must hold one at most;
  // the path is empty when there is none.
  fs::path Deb() const {
    for (const auto& entry : fs::directory_iterator(dir_))
      if (entry.path().extension() == ".deb") return entry.path();
    return {};
  }
  fs::path dir_;
};

TEST_F(Package, PassesLintianWithNoErrorOrWarning) {
  if (!Have("lintian")) GTEST_SKIP() << "lintian is missing (scripts/install-deps installs it)";
  Ran made = Make("DEBFULLNAME='Ada Tester' DEBEMAIL=ada@mode13.invalid");
  ASSERT_EQ(made.ExitCode, 0) << made.Output;
  const fs::path deb = Deb();
  ASSERT_FALSE(deb.empty()) << made.Output;
  // lintian's own exit code is 0 with warnings: every line is read instead.
  Ran lint = Shell("lintian --no-tag-display-limit '" + deb.string() + "' | grep -E '^[EW]: '");
  // grep exits with 1 when nothing matches, so empty output is the test here, not the exit code.
  EXPECT_EQ(lint.Output, "") << "lintian's errors and warnings";

  // The changelog is CHANGELOG.md's, for this version, signed by who made the package.
  Ran changelog = Shell("dpkg-deb --fsys-tarfile '" + deb.string() +
                        "' | tar -xOf - ./usr/share/doc/mode13/changelog.gz | gzip -dc");
  // rfind from position 0 can match only at the very start, so this entry must be the changelog's
  // first.
  EXPECT_EQ(changelog.Output.rfind("mode13 (" MODE13_VERSION ") unstable; urgency=medium\n", 0), 0u)
      << changelog.Output;
  EXPECT_NE(changelog.Output.find(" -- Ada Tester <ada@mode13.invalid>  "), std::string::npos) << changelog.Output;
  EXPECT_NE(
      Shell("grep -c '^## " MODE13_VERSION " (" MODE13_RELEASE_DATE ")$' '" MODE13_SOURCE_DIR "/CHANGELOG.md'").Output,
      "0\n");
}

TEST_F(Package, NamesItsMaintainerAsDebianToolsDoOrSaysHowToSetOne) {
  struct Case {
    const char* Environment;
    const char* Maintainer;  // nullptr: the package is refused
  };
  // An empty GIT_DIR path keeps the repository's own configuration from supplying an identity; a
  // name without an address is refused too.
  const Case cases[] = {
      {"DEBFULLNAME='Ada Tester' DEBEMAIL=ada@mode13.invalid", "Ada Tester <ada@mode13.invalid>"},
      {"DEBEMAIL='Ada Tester <ada@mode13.invalid>'", "Ada Tester <ada@mode13.invalid>"},
      {"GIT_CONFIG_COUNT=2 GIT_CONFIG_KEY_0=user.name GIT_CONFIG_VALUE_0='Git Tester' "
       "GIT_CONFIG_KEY_1=user.email GIT_CONFIG_VALUE_1=git@mode13.invalid",
       "Git Tester <git@mode13.invalid>"},
      {"DEBFULLNAME='Ada Tester' GIT_DIR=/nonexistent", nullptr},
      {"GIT_DIR=/nonexistent", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Environment);
    // Without this, Deb() could return the previous case's package, and a refused case would seem
    // to have made one.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Ran made = Make(c.Environment);
    if (!c.Maintainer) {
      EXPECT_NE(made.ExitCode, 0);
      EXPECT_NE(made.Output.find("The package needs a maintainer's name and e-mail address"), std::string::npos)
          << made.Output;
      EXPECT_TRUE(Deb().empty());
      continue;
    }
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    EXPECT_EQ(Shell("dpkg-deb -f '" + Deb().string() + "' Maintainer").Output, std::string(c.Maintainer) + "\n");
  }
}

}  // namespace
