// SPDX-License-Identifier: MIT
// The loader and the player against third-party module files (../shared/testdata/mods),
// read from where they are. The module size is 16-bit, so a file beyond 65,535 bytes is given
// as its first 65,535 bytes: its sample data, which the loader places at the end, then land in
// the wrong place, and the loader either refuses it or plays misplaced sample data. Either way
// nothing may crash or read outside the bytes given.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "pc/dos.h"
#include "player_fixture.h"

namespace {

using player_test::PlayerTest;

const std::string ModsDir = std::string(MODE13_TESTDATA_DIR) + "/mods";

// The third-party files live beside the checkout, not in it; without them there is nothing
// to test here.
#define REQUIRE_MODS_DIR() \
  if (!std::filesystem::is_directory(ModsDir)) GTEST_SKIP() << "third-party modules not found in " << ModsDir

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

std::vector<uint8_t> AsModule(std::vector<uint8_t> bytes) {
  if (bytes.size() > 65535) bytes.resize(65535);
  return bytes;
}

struct Reference {
  std::string tag;
  int channels = 0, patterns = 0, orders = 0;
  bool loads = false;
  size_t bytes = 0;
};

std::map<std::string, Reference> ReadReference() {
  std::map<std::string, Reference> refs;
  std::ifstream tsv(ModsDir + "/reference-info.tsv");
  std::string line;
  std::getline(tsv, line);  // column names
  while (std::getline(tsv, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    if (f.size() < 18) continue;
    Reference r;
    r.tag = f[1];
    r.loads = f[7] == "yes";
    if (r.loads) {
      r.channels = std::stoi(f[2]);
      r.patterns = std::stoi(f[4]);
      r.orders = std::stoi(f[5]);
    }
    r.bytes = std::stoul(f[17]);
    refs[f[0]] = r;
  }
  return refs;
}

// Every module file: loaded or refused, then played for 300 rows through the scheduler,
// with every block mixed, and unloaded again.
TEST_F(PlayerTest, EveryModuleFileLoadsOrIsRefusedSafely) {
  REQUIRE_MODS_DIR();
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ModsDir)) {
    if (entry.path().extension() != ".mod") continue;
    ++files;
    const std::string name = entry.path().filename().string();
    SetUp();
    const uint32_t free_before = pc::dos::FreeParagraphs();
    const std::vector<uint8_t> bytes = AsModule(ReadFile(entry.path().string()));
    const bool loaded = PrepareBytes(bytes);
    EXPECT_FALSE(S().Source.InputError) << name;  // no read was ever refused
    if (!loaded) {
      EXPECT_EQ(pc::dos::FreeParagraphs(), free_before) << name;
      continue;
    }
    EXPECT_GE(S().PatternCount, 1) << name;
    Start();
    for (int row = 0; row < 300; ++row) {
      player::PlayerTick();
      BlockEnds();
      player::PlayerTick();
    }
    player::UnloadModule();
    EXPECT_EQ(pc::dos::FreeParagraphs(), free_before) << name;
  }
  EXPECT_GE(files, 50);
}

// Where the loader's figures may differ from the reference's, and why.
const std::map<std::string, std::string> RefusedAlthoughTheReferenceLoads = {
    {"fairli.mod", "its sample lengths add up to 46,140 bytes in a file of 28,979"},
    {"bad_truncated_pattern_mk.mod", "its sample lengths add up to 287,208 bytes in a file of 2,048"},
};
const std::map<std::string, std::pair<int, std::string>> OtherPatternCounts = {
    {"ponylips.mod", {18, "the file stores 18 patterns; its order list names only 0 to 8"}},
    {"kaos_och_dekadens.mod", {11, "79,260 bytes: cut to 65,535, the sample data start too early"}},
};
const char* const OurTags[] = {"M.K.", "FLT4", "8CHN", "none"};

// For the files the reference loads: channel count, song length and pattern count.
TEST_F(PlayerTest, ModuleFilesAgreeWithTheReference) {
  REQUIRE_MODS_DIR();
  const std::map<std::string, Reference> refs = ReadReference();
  ASSERT_GE(refs.size(), 50u);
  for (const auto& [name, ref] : refs) {
    if (!ref.loads) continue;
    SetUp();
    const bool loaded = Load(AsModule(ReadFile(ModsDir + "/" + name)));
    const bool ours = std::find(std::begin(OurTags), std::end(OurTags), ref.tag) != std::end(OurTags);
    if (!ours) {
      // Any other tag ("4CHN", "6CHN", "FLT8", "M&K!" ...) is read as the 15-sample layout with
      // four channels, so its header fields land elsewhere and are not compared.
      if (loaded) {
        EXPECT_EQ(S().ChannelCount, 4) << name;
      }
      continue;
    }
    if (RefusedAlthoughTheReferenceLoads.count(name) != 0) {
      EXPECT_FALSE(loaded) << name << ": " << RefusedAlthoughTheReferenceLoads.at(name);
      continue;
    }
    if (ref.bytes > 65535 && !loaded) continue;  // cut to 65,535 bytes, the samples no longer fit
    ASSERT_TRUE(loaded) << name;
    EXPECT_EQ(S().ChannelCount, ref.channels) << name;
    EXPECT_EQ(S().SongLength, ref.orders) << name;
    int patterns = ref.patterns;
    if (ref.tag == "none")
      patterns -= 1;  // the older layout's count is one less when the sample
                      // data follow the last pattern directly
    if (OtherPatternCounts.count(name) != 0) patterns = OtherPatternCounts.at(name).first;
    EXPECT_EQ(S().PatternCount, patterns)
        << name << (OtherPatternCounts.count(name) != 0 ? ": " + OtherPatternCounts.at(name).second : "");
  }
}

// A well-formed module makes sound: within its first rows some output byte leaves the silent
// level. (The two FLT4 files hold no sample data at all.)
TEST_F(PlayerTest, ModuleFilesMakeSound) {
  REQUIRE_MODS_DIR();
  for (const char* name :
       {"arctic.mod", "deep.mod", "zone-2a.mod", "rez-kenzalol_8chn.mod", "blue_damage.mod", "echoing_15smp.mod"}) {
    SetUp();
    ASSERT_TRUE(PrepareBytes(ReadFile(ModsDir + "/" + name))) << name;
    Start();
    const uint8_t silent = S().ChannelCount == 8 ? 16 : 32;
    bool sound = false;
    for (int row = 0; row < 64 && !sound; ++row) {
      player::PlayerTick();
      const uint8_t* half = sound::Driver().NextBufferA ? HalfA() : HalfB();
      sound = std::any_of(half, half + sound::Driver().BlockLength, [&](uint8_t b) { return b != silent; });
      BlockEnds();
      player::PlayerTick();
    }
    EXPECT_TRUE(sound) << name;
  }
}

}  // namespace
