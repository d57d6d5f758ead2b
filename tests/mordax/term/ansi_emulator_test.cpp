#include "mordax/term/ansi_emulator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "platform/machine.h"

namespace {

// The terminal window of the program: rows 2 to 25, full width. Every case runs
// twice: fed a character at a time, and as one block.
struct AnsiTest : testing::TestWithParam<bool> {
  plat::Machine m;
  TextWindow win{1, 2, 80, 25};
  AnsiEmulator ansi{&win};
  int clears = 0, bells = 0, reports = 0;

  AnsiTest() { win.ClrScr(); }

  void CountHooks() {
    ansi.SetClearScreenHook([this] {
      ++clears;
      win.ClrScr();
    });
    ansi.SetBellHook([this] { ++bells; });
    ansi.SetCursorReportHook([this] { ++reports; });
  }
  void Feed(std::string_view s) {
    if (GetParam()) {
      ansi.Write(s);
    } else {
      for (char c : s) ansi.Write(static_cast<uint8_t>(c));
    }
  }
  // Window-relative, 1-based.
  plat::Cell At(int x, int y) const { return m.screen.Get(y, x - 1); }
  std::string Line(int y) const {
    std::string r = m.screen.RowText(y);
    return r.substr(0, r.find_last_not_of(' ') + 1);
  }
};

TEST_P(AnsiTest, CursorPositioning) {
  struct Case {
    const char* seq;
    int x, y;
  } cases[] = {
      {"\x1b[5;10H", 10, 5}, {"\x1b[10;5H", 5, 10}, {"\x1b[10;20f", 20, 10}, {"\x1b[H", 1, 1},
      {"\x1b[;H", 1, 1},     {"\x1b[0;0H", 1, 1},   {"\x1b[7H", 1, 7},       {"\x1b[;12H", 12, 1},
      {"\x1b[99;99H", 80, 24},  // beyond the window: its last column and row
  };
  for (const Case& c : cases) {
    win.GotoXY(40, 12);
    Feed(c.seq);
    EXPECT_EQ(win.WhereX(), c.x) << c.seq + 1;
    EXPECT_EQ(win.WhereY(), c.y) << c.seq + 1;
    EXPECT_EQ(ansi.ParserState(), 0);
  }
}

TEST_P(AnsiTest, TextAfterPositioningLandsInTheWindow) {
  Feed("\x1b[5;10HHello");
  // Window row 5 is screen row 6 (0-based 5).
  EXPECT_EQ(Line(5), std::string(9, ' ') + "Hello");
  EXPECT_EQ(Line(4), "");
}

TEST_P(AnsiTest, RelativeMoves) {
  struct Case {
    const char* seq;
    int x, y;
  } cases[] = {
      {"\x1b[3A", 40, 9},   {"\x1b[A", 40, 11},   {"\x1b[0A", 40, 12},  {"\x1b[4B", 40, 16},
      {"\x1b[5C", 45, 12},  {"\x1b[5D", 35, 12},  {"\x1b[D", 39, 12},   {"\x1b[50A", 40, 1},
      {"\x1b[50B", 40, 24}, {"\x1b[99C", 80, 12}, {"\x1b[99D", 1, 12},
      {"\x1b[99999A", 40, 11},   // too large for 16 bits: defaulted to 1
      {"\x1b[32767C", 80, 12},   // the largest value still counts
      {"\x1b[0000012A", 40, 12}, // digits after the fifth are dropped: 00000
      {"\x1b[=3A", 40, 9},       // '=' is ignored
  };
  for (const Case& c : cases) {
    win.GotoXY(40, 12);
    Feed(c.seq);
    EXPECT_EQ(win.WhereX(), c.x) << c.seq + 1;
    EXPECT_EQ(win.WhereY(), c.y) << c.seq + 1;
  }
}

TEST_P(AnsiTest, SelectGraphicRendition) {
  struct Case {
    uint8_t start;
    const char* seq;
    uint8_t want;
    bool bold, reverse;
  } cases[] = {
      {0x07, "\x1b[1;31m", 0x0C, true, false},     // bright red on the current background
      {0x17, "\x1b[31m", 0x14, false, false},      // foreground only; background kept
      {0x1F, "\x1b[m", 0x07, false, false},        // reset
      {0x1F, "\x1b[0m", 0x07, false, false},
      {0x07, "\x1b[7m", 0x70, false, true},
      {0x07, "\x1b[7;32m", 0x20, false, true},     // green becomes the background
      {0x07, "\x1b[7m\x1b[27m", 0x07, false, false},
      {0x87, "\x1b[44m", 0x17, false, false},      // background change clears blink
      {0x07, "\x1b[5m", 0x87, false, false},
      {0x07, "\x1b[4m", 0x0F, true, false},        // underline shown as bold
      {0x4E, "\x1b[8m", 0x00, false, false},       // concealed
      {0x07, "\x1b[1;37;44m", 0x1F, true, false},
      {0x07, "\x1b[33;45m", 0x56, false, false},
      {0x07, "\x1b[30;47m", 0x70, false, false},
      {0x07, "\x1b[1;m", 0x07, false, false},      // the empty second parameter counts as 0
      {0x07, "\x1b[22m", 0x07, false, false},      // unknown values change nothing
      {0x07, "\x1b[1;22;36m", 0x0B, true, false},
      {0x07, "\x1b[38m", 0x07, false, false},
  };
  for (const Case& c : cases) {
    Feed("\x1b[0m");
    win.SetTextAttr(c.start);
    Feed(c.seq);
    EXPECT_EQ(win.TextAttr(), c.want) << c.seq + 1;
    EXPECT_EQ(ansi.BoldOn(), c.bold) << c.seq + 1;
    EXPECT_EQ(ansi.ReverseOn(), c.reverse) << c.seq + 1;
  }
}

TEST_P(AnsiTest, BoldAndReverseLastAcrossSequencesAndColourTheText) {
  Feed("\x1b[1m\x1b[34mA\x1b[7mB\x1b[0mC");
  EXPECT_EQ(At(1, 1).ch, 'A');
  EXPECT_EQ(At(1, 1).attr, 0x09);  // bold stays on for the later colour
  EXPECT_EQ(At(2, 1).attr, 0x98);  // reversed, then bold's bit 3 set again
  EXPECT_EQ(At(3, 1).attr, 0x07);
}

TEST_P(AnsiTest, EraseDisplayClearsTheWindowAndHomes) {
  CountHooks();
  for (const char* seq : {"\x1b[2J", "\x1b[J", "\x1b[1J"}) {
    m.screen.Put(0, 0, 'S', 0x1F);  // the status row is outside the window
    Feed("\x1b[10;10Htext");
    Feed(seq);
    EXPECT_EQ(win.WhereX(), 1);
    EXPECT_EQ(win.WhereY(), 1);
    EXPECT_EQ(Line(10), "") << seq + 1;
    EXPECT_EQ(m.screen.Get(0, 0).ch, 'S');
  }
  EXPECT_EQ(clears, 3);
}

TEST_P(AnsiTest, FormFeedAndBellOutsideASequence) {
  Feed("junk\f");
  EXPECT_EQ(Line(1), "");
  EXPECT_EQ(win.WhereX(), 1);
  Feed("\a");
  ASSERT_EQ(m.sound.Played().size(), 1u);
  EXPECT_EQ(m.sound.Played()[0].hz, 220);
  EXPECT_EQ(m.sound.Played()[0].ms, 200);
  EXPECT_EQ(Line(1), "");  // the bell is not shown
}

TEST_P(AnsiTest, EraseInLine) {
  struct Case {
    const char* seq;
    const char* want;
  } cases[] = {
      {"\x1b[K", "ABCD"},   {"\x1b[0K", "ABCD"},       {"\x1b[1K", "     FGHIJ"},
      {"\x1b[2K", ""},      {"\x1b[3K", "ABCDEFGHIJ"},  // unknown mode: nothing
  };
  for (const Case& c : cases) {
    win.SetTextAttr(0x07);
    Feed("\x1b[3;1HABCDEFGHIJ\x1b[3;5H\x1b[44m");
    Feed(c.seq);
    EXPECT_EQ(Line(3), c.want) << c.seq + 1;
    EXPECT_EQ(win.WhereX(), 5) << c.seq + 1;
    EXPECT_EQ(win.WhereY(), 3) << c.seq + 1;
    Feed("\x1b[0m\x1b[2K");
  }
  // Blanks are written in the current attribute.
  Feed("\x1b[3;1HABCDEFGHIJ\x1b[3;5H\x1b[44m\x1b[K");
  EXPECT_EQ(At(5, 3).attr, 0x17);
  EXPECT_EQ(At(80, 3).attr, 0x17);
  EXPECT_EQ(At(4, 3).attr, 0x07);
}

TEST_P(AnsiTest, ErasingAtTheBottomRightNeverScrolls) {
  Feed("\x1b[1;1Htop\x1b[24;70Hbottom");
  for (const char* seq : {"\x1b[24;80H\x1b[1K", "\x1b[24;80H\x1b[2K", "\x1b[24;80H\x1b[K"}) {
    Feed(seq);
    EXPECT_EQ(Line(1), "top") << seq;
    EXPECT_EQ(win.WhereX(), 80);
    EXPECT_EQ(win.WhereY(), 24);
  }
  EXPECT_EQ(Line(24), "");
}

TEST_P(AnsiTest, ErasingInANarrowWindowStaysInsideIt) {
  // A framed pop-up's interior, as chat mode uses one.
  TextWindow narrow(2, 4, 79, 9, 0x1A);
  ansi.SetWindow(&narrow);
  narrow.ClrScr();
  Feed("first");
  Feed("\x1b[6;78H\x1b[1K");
  EXPECT_EQ(narrow.WhereX(), 78);
  EXPECT_EQ(narrow.WhereY(), 6);
  EXPECT_EQ(m.screen.RowText(3).substr(1, 5), "first");  // did not scroll away
}

TEST_P(AnsiTest, SaveAndRestoreCursor) {
  Feed("\x1b[u");
  EXPECT_EQ(win.WhereX(), 1);  // the saved position starts at 1,1
  EXPECT_EQ(win.WhereY(), 1);
  Feed("\x1b[7;33H\x1b[s\x1b[20;2Hxyz\x1b[u*");
  EXPECT_EQ(At(33, 7).ch, '*');
}

TEST_P(AnsiTest, DeviceStatusRequest) {
  CountHooks();
  Feed("\x1b[6n");
  EXPECT_EQ(reports, 1);
  Feed("\x1b[5n\x1b[n");
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(Line(1), "");
}

TEST_P(AnsiTest, DefaultCursorReportShowsTheFixedAnswer) {
  Feed("\x1b[6n");
  EXPECT_EQ(Line(1), "---------25;01R");
}

TEST_P(AnsiTest, ModeAndPrinterSequencesDoNothing) {
  Feed("\x1b[7h\x1b[7l\x1b[4i\x1b[=7h");
  EXPECT_EQ(Line(1), "");
  EXPECT_EQ(win.WhereX(), 1);
}

TEST_P(AnsiTest, BrokenSequencesAreShownAsText) {
  struct Case {
    const char* seq;
    const char* shown;
  } cases[] = {
      {"\x1b(B", "(B"},
      {"\x1b[1?7h", "[1?7h"},                // '?' after a parameter ends it: "[1?" replayed
      {"\x1b[?7 1h", "[?7 1h"},              // a parameter after an intermediate byte
      {"\x1b[0;40 \x01", "[0;40 \x01"},       // an intermediate byte, then no final byte
      {"\x1b[1 \x7f", "[1 \x7f"},             // DEL is no final byte
      {"\x1b[?5\x7f", "[?5\x7f"},
      {"\x1b[1;;2H", "[1;;2H"},
      {"\x1b[1;2;3;4;5;6m", "[1;2;3;4;56m"},  // a sixth parameter; its ";" is the eleventh
      {"\x1b[5z", "[5z"},                    // unknown final character
      {"\x1b[12345678;9x", "[12345678;"},    // only ten characters are kept
      {"\x1b[1234567z", "[1234567z"},
  };
  for (const Case& c : cases) {
    Feed("\x1b[2J");
    Feed(c.seq);
    EXPECT_EQ(Line(1), c.shown) << c.seq + 1;
    EXPECT_EQ(ansi.ParserState(), 0);
    EXPECT_EQ(win.TextAttr(), 0x07);
  }
}

// Today's boards send well-formed sequences with a private marker or an
// intermediate byte: those the emulation has no use for are swallowed whole.
TEST_P(AnsiTest, PrivateAndIntermediateSequencesAreSwallowed) {
  for (const char* seq : {"\x1b[?1000h", "\x1b[?1000l", "\x1b[?1006h", "\x1b[?2004l", "\x1b[?35h",
                          "\x1b[?1049h", "\x1b[?1;2;3;4;5h", "\x1b[?99999h", "\x1b[0;40 D", "\x1b[1 q",
                          "\x1b[!p", "\x1b[>c", "\x1b[>0;1c", "\x1b[<0;5;5M", "\x1b[?6n", "\x1b[1;31 m",
                          "\x1b[ $}", "\x1b[1 ~", "\x1b[?5~", "\x1b[?5@"}) {
    Feed("\x1b[2J");
    Feed(std::string(seq) + "ok");
    EXPECT_EQ(Line(1), "ok") << seq + 1;
    EXPECT_EQ(ansi.ParserState(), 0) << seq + 1;
    EXPECT_EQ(win.TextAttr(), 0x07) << seq + 1;
    EXPECT_TRUE(m.screen.CursorVisible()) << seq + 1;
  }
}

TEST_P(AnsiTest, CursorVisibilityAutoWrapAndIceColourAreObeyed) {
  Feed("\x1b[?25l");
  EXPECT_FALSE(m.screen.CursorVisible());
  Feed("\x1b[?25h");
  EXPECT_TRUE(m.screen.CursorVisible());
  Feed("\x1b[?7;25l");  // two at once
  EXPECT_FALSE(m.screen.CursorVisible());
  EXPECT_FALSE(ansi.AutoWrap());
  Feed("\x1b[?25h");

  // Without auto-wrap the last column takes what comes; with it, text wraps.
  Feed("\x1b[2J" + std::string(79, 'x') + "abc");
  EXPECT_EQ(Line(1), std::string(79, 'x') + "c");
  EXPECT_EQ(Line(2), "");
  EXPECT_EQ(win.WhereX(), 80);
  Feed("\x1b[1;80H\x1b[5zd");  // a replayed sequence too
  EXPECT_EQ(Line(1), std::string(79, 'x') + "d");
  Feed("\x1b[?7h\x1b[1;80Hyz");
  EXPECT_EQ(Line(1), std::string(79, 'x') + "y");
  EXPECT_EQ(Line(2), "z");

  // iCE colour: the blink bit is a bright background; off, SGR 5 sets nothing.
  Feed("\x1b[2J\x1b[?33l\x1b[44;5mA\x1b[0m\x1b[?33h\x1b[44;5mB\x1b[0m");
  EXPECT_TRUE(ansi.IceColour());
  EXPECT_EQ(At(1, 1).attr, 0x17);
  EXPECT_EQ(At(2, 1).attr, 0x97);

  Feed("\x1b[?25l\x1b[?7l\x1b[?33l");
  ansi.ResetModes();
  EXPECT_TRUE(m.screen.CursorVisible());
  EXPECT_TRUE(ansi.AutoWrap());
  EXPECT_TRUE(ansi.IceColour());
}

// A logon as a Mystic board sends it (mouse reports, cursor, iCE colour and
// font sequences, art drawn to the right edge with auto-wrap off) draws the
// screen it means, without one stray character.
TEST_P(AnsiTest, AModernBoardsLogonDrawsWithoutStrayCharacters) {
  auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string dir = std::string(TV_FIXTURES_DIR) + "/ansi/";
  const std::string logon = slurp(dir + "MYSTIC.ANS"), screen = slurp(dir + "MYSTIC.TXT");
  ASSERT_FALSE(logon.empty());
  Feed(logon);
  std::string shown;
  for (int y = 1; y <= 24; ++y) shown += Line(y) + "\n";
  EXPECT_EQ(shown.substr(0, screen.size()), screen);
  EXPECT_EQ(shown.find_first_not_of('\n', screen.size()), std::string::npos) << shown;
  EXPECT_TRUE(m.screen.CursorVisible());
  EXPECT_EQ(win.WhereX(), 8);  // after "Login: "
  EXPECT_EQ(At(2, 4).attr, 0xB0);  // black on bright cyan: the blink bit
}

TEST_P(AnsiTest, ControlCharactersEndingASequence) {
  CountHooks();
  Feed("abc\x1b[3\r");  // CR ends it: "[3" shown, then the CR returns the cursor
  EXPECT_EQ(Line(1), "abc[3");
  EXPECT_EQ(win.WhereX(), 1);
  Feed("\x1b[\a");
  EXPECT_EQ(bells, 1);
  EXPECT_EQ(Line(1), "[bc[3");
  Feed("\x1b[2\f");
  EXPECT_EQ(clears, 1);
  EXPECT_EQ(Line(1), "");
  Feed("\x1b\x1b[1m");  // the second ESC is shown and the rest is text
  EXPECT_EQ(Line(1), "\x1b[1m");
  EXPECT_FALSE(ansi.BoldOn());
}

TEST_P(AnsiTest, ASequenceMaySplitAcrossReads) {
  Feed("A\x1b");
  EXPECT_EQ(ansi.ParserState(), 1);
  Feed("[");
  Feed("1");
  EXPECT_EQ(ansi.ParserState(), 4);
  Feed(";");
  EXPECT_EQ(ansi.ParserState(), 3);
  Feed("3");
  Feed("2mB");
  EXPECT_EQ(At(2, 1).attr, 0x0A);
  EXPECT_EQ(Line(1), "AB");
}

TEST_P(AnsiTest, ResetKeepsAttributesAndTheSavedCursor) {
  Feed("\x1b[1;33m\x1b[4;4H\x1b[s\x1b[2");
  ansi.Reset();
  EXPECT_EQ(ansi.ParserState(), 0);
  Feed("H");  // plain text now
  EXPECT_EQ(At(4, 4).ch, 'H');
  EXPECT_EQ(At(4, 4).attr, 0x0E);
  Feed("\x1b[u");
  EXPECT_EQ(win.WhereX(), 4);
}

TEST_P(AnsiTest, TheProgramsEmulatorUsesTheInstalledHook) {
  int reports_seen = 0;
  SetCursorReportHook([&] { ++reports_seen; });
  AnsiReset();
  for (char c : std::string("\x1b[6n")) AnsiWrite(static_cast<uint8_t>(c));
  EXPECT_EQ(reports_seen, 1);
  Ansi().SetWindow(&win);
  win.GotoXY(1, 3);
  AnsiWrite('Z');
  EXPECT_EQ(At(1, 3).ch, 'Z');
  SetCursorReportHook(nullptr);
  Ansi().SetWindow(nullptr);
}

INSTANTIATE_TEST_SUITE_P(ByCharacterAndByBlock, AnsiTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Block" : "Character"; });

// Random text, controls and sequences (broken ones too), in random blocks: both ways give the same screen.
TEST(AnsiPaths, BlocksAndCharactersGiveTheSameScreen) {
  std::string stream;
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  const char* pieces[] = {"\x1b[", "\x1b[1;33m", "\x1b[K", "\x1b[2J", "\x1b[10;70H", "\x1b[s", "\x1b[u",
                          "\x1b[5A", "\x1b(", ";", "\r\n", "\r", "\n", "\b", "\f", "\x1b[1;;2H", "\t"};
  for (int i = 0; i < 20000; ++i) {
    if (next() % 3 == 0) {
      stream += pieces[next() % (sizeof pieces / sizeof pieces[0])];
    } else {
      stream.push_back(static_cast<char>(32 + next() % 96));
      if (next() % 50 == 0) stream.push_back(static_cast<char>(next() % 256));
    }
  }
  // Where the blocks end; both runs look at the screen there.
  std::vector<size_t> cuts;
  for (size_t at = 0, cut = 7; at < stream.size();) {
    cut = (cut * 31 + 17) % 200 + 1;
    at = std::min(stream.size(), at + cut);
    cuts.push_back(at);
  }
  using Snapshot = std::tuple<std::vector<plat::Cell>, int, int, uint8_t>;
  auto render = [&](bool blocks) {
    plat::Machine m;
    TextWindow win(1, 2, 80, 25);
    AnsiEmulator ansi(&win);
    ansi.SetBellHook([] {});
    win.ClrScr();
    std::vector<Snapshot> seen;
    size_t at = 0;
    for (size_t end : cuts) {
      if (blocks) {
        ansi.Write(std::string_view(stream).substr(at, end - at));
      } else {
        for (size_t i = at; i < end; ++i) ansi.Write(static_cast<uint8_t>(stream[i]));
      }
      at = end;
      seen.emplace_back(m.screen.Cells(), m.screen.CursorRow(), m.screen.CursorCol(), win.TextAttr());
    }
    return seen;
  };
  const std::vector<Snapshot> by_char = render(false), by_block = render(true);
  ASSERT_EQ(by_char.size(), by_block.size());
  for (size_t i = 0; i < by_char.size(); ++i) ASSERT_TRUE(by_char[i] == by_block[i]) << "differs after byte " << cuts[i];
}

// Random bytes hold about one BEL in 256: with the emulator's own bell, none
// of them may hold the line for its tone.
TEST(AnsiBell, ReceivedBellsNeverHoldTheLine) {
  plat::Machine m;
  TextWindow win(1, 2, 80, 25);
  AnsiEmulator ansi(&win);
  std::string bells(2000, '\a');
  uint64_t t0 = m.clock->NowMs();
  ansi.Write(bells);
  for (int i = 0; i < 2000; ++i) ansi.Write(static_cast<uint8_t>(7));
  EXPECT_EQ(m.clock->NowMs(), t0);
  EXPECT_EQ(m.sound.Bells(), 1) << "bells faster than they can sound are merged";
}

}  // namespace
