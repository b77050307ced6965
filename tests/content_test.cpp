// SPDX-License-Identifier: MIT
// The shape and the rules of the built-in scroll texts and panel lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "demo/content.h"
#include "gfx/font.h"

namespace {

TEST(Content, ScrollTextsHaveTheirLengthsAndMarkers) {
  struct Expected {
    uint8_t Length;
    int Markers;
  };
  const Expected expected[] = {{234, 4}, {203, 1}, {200, 0}, {91, 2}};
  for (int t = 0; t < 4; ++t) {
    std::string_view text = demo::ScrollTexts[t].View();
    SCOPED_TRACE(t);
    EXPECT_EQ(text.size(), expected[t].Length);
    // Where char is signed, the byte 0xB3 reads as -77 and would never equal an unsigned 179, so
    // the marker is cast to char to match the text's type.
    EXPECT_EQ(std::count(text.begin(), text.end(), char(demo::PauseMarker)), expected[t].Markers);
    for (char c : text) {
      if (uint8_t(c) != demo::PauseMarker) {
        EXPECT_TRUE(gfx::HasLargeGlyph(uint8_t(c))) << "'" << c << "'";
      }
    }
  }
  // Text 3's two markers stand together, so they give one pause.
  EXPECT_NE(demo::ScrollTexts[3].View().find("\xB3\xB3"), std::string_view::npos);
}

TEST(Content, ScrollTextsEndAsTheFeedExpects) {
  // The last character is never shown: texts 0 to 2 end in a space, text 3 in dashes and spaces.
  for (int t = 0; t < 3; ++t) EXPECT_EQ(demo::ScrollTexts[t].View().back(), ' ') << t;
  std::string_view last = demo::ScrollTexts[3].View();
  // Finds the last character that is neither dash nor space. The assertion below matters because
  // npos + 1 wraps to 0 and would take the whole text as the run.
  size_t tail = last.find_last_not_of("- ");
  ASSERT_NE(tail, std::string_view::npos);
  std::string_view run = last.substr(tail + 1);
  EXPECT_GE(std::count(run.begin(), run.end(), '-'), 3) << "'" << run << "'";
}

TEST(Content, PanelHasTheTenEmptyEntries) {
  // Entries count from 1 and fill pages of three lines, so 15 is the last line of page 5, while 56
  // and 57 leave page 19 with one line.
  const int empty[] = {15, 27, 36, 39, 42, 45, 48, 51, 56, 57};
  for (int n = 1; n <= demo::PanelEntries; ++n) {
    bool should_be_empty = std::find(std::begin(empty), std::end(empty), n) != std::end(empty);
    EXPECT_EQ(demo::PanelTable[n].Length == 0, should_be_empty) << "entry " << n;
  }
}

TEST(Content, PanelLinesAreHeadingsOrIndentedNamesThatFit) {
  for (int n = 1; n <= demo::PanelEntries; ++n) {
    std::string_view line = demo::PanelTable[n].View();
    if (line.empty()) continue;
    SCOPED_TRACE(testing::Message() << "entry " << n << " '" << line << "'");
    EXPECT_LE(line.size(), 32u);
    // Four characters at least keep the two marks from sharing a colon: "-:-" would otherwise pass
    // as a heading.
    bool heading = line.size() >= 4 && line.substr(0, 2) == "-:" && line.substr(line.size() - 2) == ":-";
    bool name = line.size() > 3 && line.substr(0, 3) == "   " && line[3] != ' ';
    EXPECT_TRUE(heading || name);
    // Starts at the left margin and adds each glyph's width, ending one past the last column used,
    // so exactly 320 still fits.
    int right = 13;
    for (char c : line) {
      EXPECT_TRUE(gfx::HasSmallGlyph(uint8_t(c))) << "'" << c << "'";
      right += gfx::SmallGlyphTable[gfx::UpperCase(uint8_t(c)) - 32].Width;
    }
    EXPECT_LE(right, 320);
  }
}

}  // namespace
