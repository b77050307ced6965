// SPDX-License-Identifier: MIT
// The fuzz targets' checks, replayed in every build on the inputs that matter most: the
// regression fixtures in tests/fixtures/fuzz/<target>/ (inputs the fuzzer found, each taking a
// different path through the loader's refusals and edge cases, and every input that ever broke
// a target, once mended), the committed corpus of the options, and the module loader's seeds: the
// built-in module and the third-party modules of the test data, cut to 65,535 bytes as the
// fuzzer reads them. Under AddressSanitizer this is the fuzz target's full check.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/module_loader_check.h"
#include "fuzz/options_check.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Every file in the directories that exist, sorted for a stable order.
std::vector<fs::path> FilesIn(const std::vector<fs::path>& dirs, const std::string& extension = "") {
  std::vector<fs::path> files;
  for (const fs::path& dir : dirs) {
    if (!fs::is_directory(dir)) continue;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
      if (e.is_regular_file() && (extension.empty() || e.path().extension() == extension)) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

const fs::path Source = MODE13_SOURCE_DIR;

TEST(FuzzReplay, ModuleLoaderFixturesAndSeedsKeepEveryPromise) {
  std::vector<fs::path> files = FilesIn({Source / "tests/fixtures/fuzz/module_loader"});
  const size_t fixtures = files.size();
  files.push_back(Source / "assets/module/intro.mod");
  for (const fs::path& mod : FilesIn({fs::path(MODE13_TESTDATA_DIR) / "mods"}, ".mod")) files.push_back(mod);
  ASSERT_GE(fixtures, 1u);
  int loaded = 0;
  for (const fs::path& file : files) {
    const std::vector<uint8_t> bytes = ReadFile(file);
    // An exactly sized heap block, so that a read past its end is seen.
    const size_t size = bytes.size() < UINT16_MAX ? bytes.size() : UINT16_MAX;
    std::unique_ptr<uint8_t[]> image(new uint8_t[size]);
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size), image.get());
    bool took = false;
    EXPECT_EQ(module_check::LoadAndPlay(image.get(), size, &took), "") << file;
    loaded += took ? 1 : 0;
  }
  // The fixtures hold refusals and acceptances alike; most seeds load.
  EXPECT_GT(loaded, static_cast<int>(files.size() - fixtures) / 2);
}

TEST(FuzzReplay, OptionsFixturesAndCorpusKeepEveryPromise) {
  const std::vector<fs::path> files = FilesIn({Source / "tests/fixtures/fuzz/options", Source / "fuzz/corpus/options"});
  ASSERT_GE(files.size(), 1u);
  for (const fs::path& file : files) {
    const std::vector<uint8_t> bytes = ReadFile(file);
    EXPECT_EQ(options_check::Parse(bytes.data(), bytes.size()), "") << file;
  }
}

}  // namespace
