// SPDX-License-Identifier: MIT
// --timeline FILE: a JSON array of Trace Event Format events that a viewer can open: valid JSON,
// every track in time order with its spans closed, the same file from two runs, and counts that
// agree with what the digest and the port trace of the same run say.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "binary_harness.h"

namespace {

using harness::In;
using harness::Outcome;
using harness::Read;
using harness::RunBinary;
using harness::Scratch;

// A JSON value, read strictly (RFC 8259): what the test needs of a parser and no more.
struct Json {
  // Type starts as Null and reading "null" leaves it untouched, so a value has to be read into a
  // fresh Json.
  enum Kind { Null, Bool, Number, String, Array, Object } Type = Null;
  double Num = 0;
  std::string Str;
  std::vector<Json> Items;
  std::map<std::string, Json> Members;

  // The pointer leads into Members and lasts as long as this value does. Anything that is not an
  // object has no Members, so it gives nullptr as a missing key does.
  const Json* Get(const std::string& key) const {
    auto it = Members.find(key);
    return it == Members.end() ? nullptr : &it->second;
  }
  // A missing key and a value that is not a string both give "", so callers can compare without
  // checking first.
  std::string Text(const std::string& key) const {
    const Json* v = Get(key);
    return v && v->Type == String ? v->Str : "";
  }
};

// A recursive descent parser: Document starts it, Value picks the rule from the first character
// and calls itself for nested arrays and objects. It never steps back, so when a rule fails p_ is
// left where reading stopped, and that is the offset reported. The text is held by reference and
// must outlive the reader.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}
  // False with the offset of the first fault in `where`.
  bool Document(Json& out, size_t& where) {
    // Blanks after the value are skipped before the end is checked, so "[] \n" passes while "[]
    // []" stops at offset 3.
    bool ok = Value(out) && (Space(), p_ == s_.size());
    where = p_;
    return ok;
  }

 private:
  void Space() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '\t')) ++p_;
  }
  // Blanks are skipped even when the character does not match; the character itself is consumed
  // only on a match.
  bool Eat(char c) {
    Space();
    if (p_ < s_.size() && s_[p_] == c) return ++p_, true;
    return false;
  }
  // compare cuts its range at the end of the text, so a clipped "tru" is simply unequal. What
  // follows the word is not looked at here: in "truex" the x is refused by the caller, which wants
  // a comma, a bracket or the end.
  bool Word(const char* word) {
    size_t n = std::char_traits<char>::length(word);
    if (s_.compare(p_, n, word) != 0) return false;
    p_ += n;
    return true;
  }
  bool StringBody(std::string& out) {
    if (!Eat('"')) return false;
    while (p_ < s_.size() && s_[p_] != '"') {
      char c = s_[p_++];
      // Raw control characters must be escaped in JSON. Without the cast, the bytes of UTF-8 text
      // from 80h up would be negative where char is signed, and would be refused too.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (p_ >= s_.size()) return false;
      char e = s_[p_++];
      if (e == 'u') {
        if (p_ + 4 > s_.size()) return false;
        for (int i = 0; i < 4; ++i)
          if (!std::isxdigit(static_cast<unsigned char>(s_[p_ + i]))) return false;
        out += static_cast<char>(std::stoi(s_.substr(p_, 4), nullptr, 16) & 0x7F);
        p_ += 4;
      } else if (std::string("\"\\/bfnrt").find(e) != std::string::npos) {
        // The character after the backslash goes in as it is: \" gives a quote, while \n gives the
        // letter n.
        out += e;
      } else {
        return false;
      }
    }
    // The loop ends at a quote or at the end of the text; in the second case this fails, which
    // refuses an unclosed string.
    return Eat('"');
  }
  // The grammar is walked by hand because std::stod alone takes more than JSON allows, such as
  // "01", "1." or "inf". It gets only the span already checked.
  bool NumberBody(double& out) {
    size_t start = p_;
    if (p_ < s_.size() && s_[p_] == '-') ++p_;
    if (p_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[p_]))) return false;
    // A leading zero ends the integer part. "[01]" therefore reads 0 and leaves the 1, which the
    // array then refuses as neither a comma nor a bracket.
    if (s_[p_] == '0') ++p_;
    else
      while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) ++p_;
    if (p_ < s_.size() && s_[p_] == '.') {
      ++p_;
      if (p_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[p_]))) return false;
      while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) ++p_;
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      ++p_;
      if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
      if (p_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[p_]))) return false;
      while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) ++p_;
    }
    out = std::stod(s_.substr(start, p_ - start));
    return true;
  }
  bool Value(Json& v) {
    Space();
    if (p_ >= s_.size()) return false;
    char c = s_[p_];
    if (c == '{') {
      ++p_;
      v.Type = Json::Object;
      // The empty object is settled before the loop, which insists on a member each time round.
      // After the comma of {"a":1,} it meets the brace instead of a key and fails.
      if (Eat('}')) return true;
      do {
        std::string key;
        Space();
        // Repeated keys are refused here, so the lookup on the next line creates a new, empty
        // value to read into.
        if (!StringBody(key) || !Eat(':') || v.Members.count(key)) return false;
        if (!Value(v.Members[key])) return false;
      } while (Eat(','));
      return Eat('}');
    }
    if (c == '[') {
      ++p_;
      v.Type = Json::Array;
      if (Eat(']')) return true;
      do {
        // The element is added first and filled in place. The reference stays good during the
        // recursion, which grows only the element's own Items.
        v.Items.emplace_back();
        if (!Value(v.Items.back())) return false;
      } while (Eat(','));
      return Eat(']');
    }
    if (c == '"') return v.Type = Json::String, StringBody(v.Str);
    if (Word("true")) return v.Type = Json::Bool, v.Num = 1, true;
    if (Word("false")) return v.Type = Json::Bool, true;
    if (Word("null")) return true;
    // Whatever matched nothing above must be a number, so a stray character, such as the bracket
    // in "[1,]", is refused by NumberBody.
    return v.Type = Json::Number, NumberBody(v.Num);
  }

  const std::string& s_;
  size_t p_ = 0;
};

TEST(TimelineJson, TheReaderRefusesWhatIsNotJson) {
  // The \t is turned into a real tab by the C++ compiler, so the reader meets a raw control
  // character inside a string.
  const char* bad[] = {"[",    "[1,]",      "{\"a\":1,}", "[\"tab\there\"]",  "[01]",
                       "[1.]", "{\"a\" 1}", "[] []",      "{\"a\":1,\"a\":2}"};
  for (const char* text : bad) {
    Json v;
    size_t where = 0;
    EXPECT_FALSE(JsonReader(text).Document(v, where)) << text;
  }
  Json v;
  size_t where = 0;
  ASSERT_TRUE(JsonReader("[{\"ts\":12.500,\"s\":\"a\\\"b\"}, -1e3, true, null]").Document(v, where));
  EXPECT_EQ(v.Items.size(), 4u);
  EXPECT_EQ(v.Items[0].Get("ts")->Num, 12.5);
  EXPECT_EQ(v.Items[0].Text("s"), "a\"b");
}

// The golden run's timeline, read once for the tests below (with its digest and its DMA trace).
struct GoldenTimeline {
  std::string Text;
  Json Events;
  std::string Digest;
  std::string Trace;
  std::string Errors;
  int ExitCode = -1;
  // Where the reader stopped: the fault if Parsed is false, the length of Text if it is true.
  size_t BadAt = 0;
  bool Parsed = false;
};

const GoldenTimeline& Golden() {
  // The program runs on the first call, from whichever test comes first, and the result is shared
  // from then on. The files are read into strings while their Scratch is still in scope. Nothing
  // is asserted here: each test checks ExitCode or Parsed itself.
  static const std::unique_ptr<GoldenTimeline> golden = [] {
    auto g = std::make_unique<GoldenTimeline>();
    Scratch s("timeline-golden");
    Outcome r = RunBinary({.Args = {"--headless", "--key-at", "60", "--timeline", s / "run.json", "--digest",
                                    s / "digest.txt", "--trace", s / "trace.txt", "--trace-filter", "dma"},
                           .Stdin = In::Empty});
    g->ExitCode = r.ExitCode;
    g->Errors = r.Errors;
    g->Text = Read(s / "run.json");
    g->Digest = Read(s / "digest.txt");
    g->Trace = Read(s / "trace.txt");
    g->Parsed = JsonReader(g->Text).Document(g->Events, g->BadAt);
    return g;
  }();
  return *golden;
}

// The count of a stream in a digest's text ("frames 3785 42ace6e0b8234557").
long DigestCount(const std::string& digest, const std::string& stream) {
  std::istringstream lines(digest);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(stream + " ", 0) == 0) return std::stol(line.substr(stream.size() + 1));
  // No count of begun spans can be -1, so a digest without the stream fails the comparison with
  // the timeline.
  return -1;
}

// The track names by thread id, from the metadata events.
std::map<double, std::string> TrackNames(const Json& events) {
  // Thread ids are keyed as the doubles the reader gives; whole numbers of this size are exact, so
  // lookups by the same id match.
  std::map<double, std::string> names;
  for (const Json& e : events.Items)
    if (e.Text("ph") == "M" && e.Text("name") == "thread_name") names[e.Get("tid")->Num] = e.Get("args")->Text("name");
  return names;
}

TEST(Timeline, TheGoldenRunGivesAnArrayOfEventsAViewerTakes) {
  const GoldenTimeline& g = Golden();
  ASSERT_EQ(g.ExitCode, 0) << g.Errors;
  ASSERT_TRUE(g.Parsed) << "not JSON at offset " << g.BadAt << ": "
                        << g.Text.substr(g.BadAt > 40 ? g.BadAt - 40 : 0, 80);
  ASSERT_EQ(g.Events.Type, Json::Array);
  ASSERT_GT(g.Events.Items.size(), 1000u);
  for (const Json& e : g.Events.Items) {
    ASSERT_EQ(e.Type, Json::Object);
    const std::string ph = e.Text("ph");
    ASSERT_TRUE(ph == "B" || ph == "E" || ph == "i" || ph == "C" || ph == "M") << ph;
    ASSERT_TRUE(e.Get("pid") && e.Get("pid")->Type == Json::Number);
    if (ph != "M") ASSERT_TRUE(e.Get("ts") && e.Get("ts")->Type == Json::Number && e.Get("ts")->Num >= 0);
    // An end needs no name: it closes the span last opened on its thread.
    if (ph != "E") EXPECT_FALSE(e.Text("name").empty());
    if (ph == "i") EXPECT_EQ(e.Text("s"), "t") << "an instant on its thread's track";
    if (ph == "C") {
      ASSERT_TRUE(e.Get("args"));
      for (const auto& [key, value] : e.Get("args")->Members) EXPECT_EQ(value.Type, Json::Number) << key;
    }
  }
}

TEST(Timeline, EveryTrackIsInTimeOrderAndItsSpansClose) {
  const GoldenTimeline& g = Golden();
  ASSERT_TRUE(g.Parsed);
  std::map<std::string, double> last;  // per track: the thread's id, or a counter's name
  std::map<std::string, int> open;
  for (const Json& e : g.Events.Items) {
    const std::string ph = e.Text("ph");
    if (ph == "M") continue;
    // Counters are told apart by name, other events by thread, so each is checked for order on its
    // own.
    const std::string track = ph == "C" ? "counter " + e.Text("name") : "tid " + std::to_string(e.Get("tid")->Num);
    const double ts = e.Get("ts")->Num;
    // Equal times are allowed; only a step back fails.
    if (last.count(track)) EXPECT_GE(ts, last[track]) << track << " goes back in time at " << ts;
    last[track] = ts;
    if (ph == "B") ++open[track];
    if (ph == "E") EXPECT_GE(--open[track], 0) << track << ": an end without a beginning at " << ts;
  }
  for (const auto& [track, depth] : open) EXPECT_EQ(depth, 0) << track << " leaves spans open";
  EXPECT_GE(last.size(), 9u) << "scenes, screen, frames, retrace, rows, DMA, DSP, two interrupt lines, the DAC";
}

TEST(Timeline, ItsFramesAreTheDigestsAndItsBlocksTheTracesDmaBlocks) {
  const GoldenTimeline& g = Golden();
  ASSERT_TRUE(g.Parsed);
  std::map<double, std::string> names = TrackNames(g.Events);
  std::map<std::string, long> begun;
  for (const Json& e : g.Events.Items)
    if (e.Text("ph") == "B") ++begun[names[e.Get("tid")->Num]];
  // The digest counts every presented frame; the golden file says the same of this run.
  EXPECT_EQ(begun["frames"], DigestCount(g.Digest, "frames"));
  EXPECT_EQ(DigestCount(g.Digest, "frames"), DigestCount(Read(MODE13_SOURCE_DIR "/tests/golden/digest.txt"), "frames"));
  // The intro programs the card's channel (1) for each block and unmasks it last: the trace's
  // unmask writes ("dma out 000A 01") are its blocks, the detection's test blocks among them.
  long unmasks = 0;
  std::istringstream lines(g.Trace);
  // The comparison adds 1 for a line that holds the write and 0 for another.
  for (std::string line; std::getline(lines, line);) unmasks += line.find(" dma out 000A 01") != std::string::npos;
  EXPECT_GT(unmasks, 400);
  EXPECT_EQ(begun["DMA"], unmasks);
  // Each block ends with the card's interrupt: its handler ran once per block the music played.
  EXPECT_GE(begun["IRQ 5"], unmasks - 4);
  // Up to four blocks may go without a handler span, but none may have two: 450 unmasks allow 446
  // to 450.
  EXPECT_LE(begun["IRQ 5"], unmasks);
}

TEST(Timeline, ItsScenesRowsAndCommandsCarryWhatTheyAre) {
  const GoldenTimeline& g = Golden();
  ASSERT_TRUE(g.Parsed);
  std::map<double, std::string> names = TrackNames(g.Events);
  std::vector<std::string> scenes;
  // Points into the shared golden events, which outlive the test.
  const Json* first_row = nullptr;
  std::map<std::string, int> dsp;
  std::map<std::string, int> blocks;
  for (const Json& e : g.Events.Items) {
    const std::string ph = e.Text("ph");
    if (ph == "M" || ph == "C") continue;
    const std::string track = names[e.Get("tid")->Num];
    if (track == "scenes" && ph == "B") scenes.push_back(e.Text("name"));
    if (track == "rows" && ph == "B" && !first_row) first_row = &e;
    if (track == "DSP") ++dsp[e.Get("args")->Text("command")];
    if (track == "DMA" && ph == "B") ++blocks[e.Text("name")];
  }
  // The whole list is compared, so a scene that is missing, repeated or out of order fails.
  EXPECT_EQ(scenes, (std::vector<std::string>{"start-up", "sound report", "wave-in", "main scene", "wave-out",
                                              "fade-out", "end screen"}));
  ASSERT_NE(first_row, nullptr);
  const Json& args = *first_row->Get("args");
  EXPECT_EQ(args.Get("order")->Num, 1);
  EXPECT_EQ(args.Get("row")->Num, 0);
  EXPECT_EQ(first_row->Text("name"),
            "pattern " + std::to_string(static_cast<int>(args.Get("pattern")->Num)) + " row 0");
  for (const char* ch : {"ch1", "ch2", "ch3", "ch4"}) {
    const std::string effect = args.Text(ch);
    EXPECT_EQ(effect.size(), 3u) << ch;
    // Either three dots or three hex digits: for "A.." the digits are the allowed set and the dot
    // at index 1 is found.
    EXPECT_EQ(effect.find_first_not_of(effect == "..." ? "." : "0123456789ABCDEF"), std::string::npos) << effect;
  }
  // The detection's single-cycle test blocks, the time constant before every block, the
  // continuation after each reprogrammed one.
  EXPECT_GT(dsp["14"], 0);
  EXPECT_GT(dsp["40"], 400);
  EXPECT_GT(dsp["45"], 400);
  // Two buffers in turn: the halves of the intro's double buffer.
  EXPECT_EQ(blocks.size(), 2u);
  EXPECT_LE(std::abs(blocks["block A"] - blocks["block B"]), 6);
}

TEST(Timeline, TwoRunsGiveTheSameFileAndTheFilterKeepsOnlyItsLanes) {
  const GoldenTimeline& g = Golden();
  // Without this, two runs that both wrote nothing would compare as equal.
  ASSERT_FALSE(g.Text.empty());
  Scratch s("timeline-again");
  Outcome again =
      RunBinary({.Args = {"--headless", "--key-at", "60", "--timeline", s / "run.json"}, .Stdin = In::Empty});
  ASSERT_EQ(again.ExitCode, 0) << again.Errors;
  // EXPECT_EQ would print both whole files on a difference.
  EXPECT_TRUE(Read(s / "run.json") == g.Text) << "two runs differ";

  Outcome some = RunBinary(
      {.Args = {"--headless", "--key-at", "5", "--timeline", s / "some.json", "--timeline-filter", "dma,scenes"},
       .Stdin = In::Empty});
  ASSERT_EQ(some.ExitCode, 0) << some.Errors;
  Json events;
  size_t where = 0;
  ASSERT_TRUE(JsonReader(Read(s / "some.json")).Document(events, where));
  std::map<std::string, int> lanes;
  for (const Json& e : events.Items)
    if (e.Text("ph") != "M" && e.Text("ph") != "E") ++lanes[e.Text("cat")];
  // An event without a category would count under "" as a third lane and fail here.
  EXPECT_EQ(lanes.size(), 2u);
  EXPECT_GT(lanes["dma"], 0);
  EXPECT_GT(lanes["scenes"], 0);
}

}  // namespace
