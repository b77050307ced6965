// SPDX-License-Identifier: MIT
#include "demo/content.h"

#include <string_view>

namespace demo {

namespace {

// Compile-time PString from raw code page 437 bytes (at most 255).
constexpr PString Text(std::string_view bytes) {
  PString s{};
  s.Length = static_cast<uint8_t>(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) s.Chars[i] = static_cast<uint8_t>(bytes[i]);
  return s;
}

// "\xB3" is the pause marker; each one closes its literal so that no letter extends the escape.
constexpr std::string_view Scroll0 =
    "Hey there, people of the scene! \xB3"
    "  OBSIDIA are back on your VGA card with a brand new intro. \xB3"
    "  Code by Tarvok, graphics by Quobal, words by Plesk. \xB3"
    "  The tune is mixed live on four channels by your Sound Blaster. \xB3"
    "  Enjoy the ride!! ";
constexpr std::string_view Scroll1 =
    "Hot greetings fly out to Glasmoth, Rustkettle, Nebulon Nine, Cobalt Krew, Lunar Yak, Brittle Star and "
    "the Inkmoss crew. \xB3"
    "  A special hello to Wirefox for lending us his 486 and to all folks at Frostline ";
constexpr std::string_view Scroll2 =
    "Want to swap disks or demos: call The Velvet Modem or Dead Pixel Harbour and leave a note for Plesk. "
    "We are looking for a musician and a swapper, so do not be shy and drop us a line. Keep it real.... ";
// Two markers in a row give a single pause.
constexpr std::string_view Scroll3 =
    "That's all for now, see you at the next party!\xB3\xB3"
    "   Wrapping around ...     - - - - - - - - ";

}  // namespace

const PString ScrollTexts[ScrollTextCount] = {Text(Scroll0), Text(Scroll1), Text(Scroll2), Text(Scroll3)};

const PString PanelTable[PanelEntries + 1] = {
    Text(""),  // unused: entries count from 1
    // page 1: entries 1 to 3
    Text("-: OBSIDIA PRESENTS :-"),
    Text("   A TINY INTRO FOR THE"),
    Text("   FROSTLINE PARTY"),
    // page 2: entries 4 to 6
    Text("-: CODE :-"),
    Text("   TARVOK"),
    Text("   (THE ONE WITH THE SINES)"),
    // page 3: entries 7 to 9
    Text("-: GRAPHICS :-"),
    Text("   QUOBAL"),
    Text("   (EVERY PIXEL BY HAND)"),
    // page 4: entries 10 to 12
    Text("-: TEXT :-"),
    Text("   PLESK"),
    Text("   (BLAME HIM FOR THE WORDS)"),
    // page 5: entries 13 to 15
    Text("-: GREETINGS TO :-"),
    Text("   GLASMOTH   RUSTKETTLE"),
    Text(""),
    // page 6: entries 16 to 18
    Text("   NEBULON NINE   COBALT KREW"),
    Text("   LUNAR YAK   BRITTLE STAR"),
    Text("   THE INKMOSS CREW"),
    // page 7: entries 19 to 21
    Text("-: PERSONAL HELLOS :-"),
    Text("   WIREFOX (THANKS FOR THE 486)"),
    Text("   KRUMEL + DOTTIE"),
    // page 8: entries 22 to 24
    Text("   OLD MAN SPROCKET"),
    Text("   NIBBLETRON / GLASMOTH"),
    Text("   ZORKEL / COBALT KREW"),
    // page 9: entries 25 to 27
    Text("   MISS TANGLE / LUNAR YAK"),
    Text("   ALL THE FROSTLINE REGULARS"),
    Text(""),
    // page 10: entries 28 to 30
    Text("-: JOIN US :-"),
    Text("   WE NEED A MUSICIAN, WRITE"),
    Text("   TO PLESK ON THE BOARDS"),
    // page 11: entries 31 to 33
    Text("-: CALL THESE BOARDS :-"),
    Text("   FOR THE LATEST RELEASES"),
    Text("   AND A CHAT WITH THE CREW"),
    // page 12: entries 34 to 36
    Text("   THE VELVET MODEM"),
    Text("   WORLD HEADQUARTERS"),
    Text(""),
    // page 13: entries 37 to 39
    Text("   DEAD PIXEL HARBOUR"),
    Text("   EURO HEADQUARTERS"),
    Text(""),
    // page 14: entries 40 to 42
    Text("   MIDNIGHT RELAY"),
    Text("   DISTRIBUTION SITE"),
    Text(""),
    // page 15: entries 43 to 45
    Text("   CIRCUIT GARDEN"),
    Text("   DISTRIBUTION SITE"),
    Text(""),
    // page 16: entries 46 to 48
    Text("   THE RUSTY ANCHOR"),
    Text("   MEMBER BOARD"),
    Text(""),
    // page 17: entries 49 to 51
    Text("   SIGNAL/NOISE"),
    Text("   MEMBER BOARD"),
    Text(""),
    // page 18: entries 52 to 54
    Text("-: OBSIDIA 1994 :-"),
    Text("   NO LAMERS, NO RIPPERS,"),
    Text("   JUST PIXELS AND NOISE"),
    // page 19: entries 55 to 57
    Text("-: SEE YOU AT THE PARTY :-"),
    Text(""),
    Text(""),
    // page 20: entries 58 to 60
    Text("-: THE END? NO WAY :-"),
    Text("   THE PANEL STARTS AGAIN"),
    Text("   FROM THE TOP. ENJOY!"),
};

}  // namespace demo
