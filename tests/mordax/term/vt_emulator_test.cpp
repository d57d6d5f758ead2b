#include "mordax/term/vt_emulator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mordax/term/vt_glyphs.h"
#include "platform/machine.h"

namespace {

struct RecordingClient : VtClient {
  std::string answers;
  int bells = 0;
  std::string title;
  std::vector<std::pair<VtMode, bool>> modes;
  void Answer(std::string_view bytes) override { answers += bytes; }
  void Bell() override { ++bells; }
  void Title(std::string_view t) override { title = t; }
  void ModeChanged(VtMode mode, bool on) override { modes.emplace_back(mode, on); }
};

// The terminal window of the program: screen rows 2 to 25, 80 columns, so
// the terminal is 80x24 as the host is told.
struct VtTest : testing::Test {
  plat::Machine m;
  TextWindow win{1, 2, 80, 25};
  RecordingClient client;
  VtEmulator vt{&win, &client};

  VtTest() {
    win.ClrScr();
    win.GotoXY(1, 1);
  }
  // 1-based terminal row, as the host counts them; trailing blanks cut.
  std::string Row(int row) const {
    std::string r = m.screen.RowText(row);
    return r.substr(0, r.find_last_not_of(' ') + 1);
  }
  plat::Cell At(int row, int col) const { return m.screen.Get(row, col - 1); }
  int CursorRow() const { return m.screen.CursorRow(); }  // terminal row, 1-based
  int CursorCol() const { return m.screen.CursorCol() + 1; }
};

TEST_F(VtTest, TerminalIsTheWindowsSize) {
  EXPECT_EQ(vt.Rows(), 24);
  EXPECT_EQ(vt.Cols(), 80);
  vt.Write("\x1b[18t");
  EXPECT_EQ(client.answers, "\x1b[8;24;80t");
}

TEST_F(VtTest, CursorMovements) {
  struct Case {
    const char* seq;
    int row, col;
  } cases[] = {
      {"\x1b[5;10H", 5, 10},  {"\x1b[H", 1, 1},         {"\x1b[99;99H", 24, 80}, {"\x1b[10;10H\x1b[3A", 7, 10},
      {"\x1b[10;10H\x1b[B", 11, 10}, {"\x1b[10;10H\x1b[5C", 10, 15}, {"\x1b[10;10H\x1b[20D", 10, 1},
      {"\x1b[10;10H\x1b[23d", 23, 10}, {"\x1b[10;10H\x1b[14G", 10, 14}, {"\x1b[10;10H\x1b[2E", 12, 1},
      {"\x1b[10;10H\x1b[2F", 8, 1},  {"\x1b[10;10H\x1b[0A", 9, 10},  {"\x1b[3;3H\x1b" "7\x1b[20;20H\x1b" "8", 3, 3},
      {"\x1b[4;4H\x1b[s\x1b[H\x1b[u", 4, 4}, {"\x1b[10;10H\x1bM", 9, 10}, {"\x1b[10;10H\x1b" "E", 11, 1},
  };
  for (const Case& c : cases) {
    vt.Write(c.seq);
    EXPECT_EQ(CursorRow(), c.row) << c.seq + 1;
    EXPECT_EQ(CursorCol(), c.col) << c.seq + 1;
  }
}

TEST_F(VtTest, ControlCharactersActAsAVtDoes) {
  vt.Write("ab\bX\tT\rC\nL");
  EXPECT_EQ(Row(1), "CX      T");
  EXPECT_EQ(Row(2), " L");  // LF keeps the column
  vt.Write("\x07");
  EXPECT_EQ(client.bells, 1);
  // Tab stops: cleared, set, and the last column as the last stop.
  vt.Write("\x1b[3g\x1b[1;5H\x1bH\r\tx\t");
  EXPECT_EQ(At(1, 5).ch, 'x');
  EXPECT_EQ(CursorCol(), 80);
}

TEST_F(VtTest, AutoWrapWaitsForTheNextCharacter) {
  vt.Write(std::string(80, 'a'));
  // At the last column the cursor stays: a CR LF now gives no empty line.
  EXPECT_EQ(CursorRow(), 1);
  EXPECT_EQ(CursorCol(), 80);
  EXPECT_TRUE(vt.PendingWrap());
  vt.Write("\r\nb");
  EXPECT_EQ(Row(2), "b");
  vt.Write(std::string(78, 'c') + "de");
  EXPECT_EQ(Row(2), "b" + std::string(78, 'c') + "d");
  EXPECT_EQ(Row(3), "e");
  // Without auto-wrap the last column is overwritten.
  vt.Write("\x1b[?7l\x1b[10;78Hwxyz");
  EXPECT_EQ(Row(10), std::string(77, ' ') + "wxz");
  EXPECT_EQ(Row(11), "");
}

TEST_F(VtTest, ScrollingRegion) {
  for (int i = 1; i <= 24; ++i) vt.Write("\x1b[" + std::to_string(i) + ";1Hline" + std::to_string(i));
  vt.Write("\x1b[5;10r");  // homes the cursor
  EXPECT_EQ(CursorRow(), 1);
  vt.Write("\x1b[10;1H\nnew");
  EXPECT_EQ(Row(4), "line4");
  EXPECT_EQ(Row(5), "line6");
  EXPECT_EQ(Row(9), "line10");
  EXPECT_EQ(Row(10), "new");
  EXPECT_EQ(Row(11), "line11");
  vt.Write("\x1b[5;1H\x1bM");  // reverse index at the top of the region
  EXPECT_EQ(Row(5), "");
  EXPECT_EQ(Row(6), "line6");
  EXPECT_EQ(Row(10), "line10");
  // Origin mode: addressing inside the region, and the cursor kept in it.
  vt.Write("\x1b[?6h\x1b[1;1HO\x1b[20;1HP");
  EXPECT_EQ(Row(5), "O");
  EXPECT_EQ(At(10, 1).ch, 'P');
  vt.Write("\x1b[6n");
  EXPECT_EQ(client.answers, "\x1b[6;2R");
  vt.Write("\x1b[?6l\x1b[r\x1b[24;1H\nlast");
  EXPECT_EQ(Row(23), "line24");
  EXPECT_EQ(Row(24), "last");
}

TEST_F(VtTest, InsertAndDeleteLinesInsideTheRegion) {
  for (int i = 1; i <= 6; ++i) vt.Write("\x1b[" + std::to_string(i) + ";3Hl" + std::to_string(i));
  vt.Write("\x1b[2;5r\x1b[3;3H\x1b[2L");
  EXPECT_EQ(CursorCol(), 1);
  EXPECT_EQ(Row(2), "  l2");
  EXPECT_EQ(Row(3), "");
  EXPECT_EQ(Row(4), "");
  EXPECT_EQ(Row(5), "  l3");
  EXPECT_EQ(Row(6), "  l6");  // below the region: untouched
  vt.Write("\x1b[2;1H\x1b[M");
  EXPECT_EQ(Row(2), "");
  EXPECT_EQ(Row(4), "  l3");
  EXPECT_EQ(Row(5), "");
  vt.Write("\x1b[6;1H\x1b[L");  // outside the region: nothing
  EXPECT_EQ(Row(6), "  l6");
}

TEST_F(VtTest, InsertDeleteAndEraseCharacters) {
  struct Case {
    const char* seq;
    const char* row;
  } cases[] = {
      {"\x1b[1;3H\x1b[2@", "ab  cdefgh"}, {"\x1b[1;3H\x1b[2P", "abefgh"},   {"\x1b[1;3H\x1b[3X", "ab   fgh"},
      {"\x1b[1;4H\x1b[K", "abc"},          {"\x1b[1;4H\x1b[1K", "    efgh"}, {"\x1b[1;4H\x1b[2K", ""},
      {"\x1b[1;3H\x1b[4hXY", "abXYcdefgh"}, {"\x1b[1;2Hq\x1b[3b", "aqqqqfgh"},
  };
  for (const Case& c : cases) {
    vt.Write("\x1b[4l\x1b[2J\x1b[Habcdefgh");
    vt.Write(c.seq);
    EXPECT_EQ(Row(1), c.row) << c.seq + 1;
  }
}

TEST_F(VtTest, EraseInDisplay) {
  auto fill = [&] {
    for (int i = 1; i <= 3; ++i) vt.Write("\x1b[" + std::to_string(i) + ";1Habcdef");
    vt.Write("\x1b[2;3H");
  };
  fill();
  vt.Write("\x1b[J");
  EXPECT_EQ(Row(1), "abcdef");
  EXPECT_EQ(Row(2), "ab");
  EXPECT_EQ(Row(3), "");
  fill();
  vt.Write("\x1b[1J");
  EXPECT_EQ(Row(1), "");
  EXPECT_EQ(Row(2), "   def");
  EXPECT_EQ(Row(3), "abcdef");
  fill();
  vt.Write("\x1b[2J");
  for (int r = 1; r <= 24; ++r) EXPECT_EQ(Row(r), "");
  EXPECT_EQ(CursorRow(), 2);  // the cursor stays
  EXPECT_EQ(CursorCol(), 3);
}

TEST_F(VtTest, LineDrawingCharacterSet) {
  vt.Write("\x1b(0lqk\x1b(B q\x0ex\x0fx");
  EXPECT_EQ(At(1, 1).ch, 0xDA);
  EXPECT_EQ(At(1, 2).ch, 0xC4);
  EXPECT_EQ(At(1, 3).ch, 0xBF);
  EXPECT_EQ(At(1, 5).ch, 'q');
  EXPECT_EQ(At(1, 6).ch, 'x');  // G1 is still ASCII
  vt.Write("\x1b)0\x0ex\x0fx");
  EXPECT_EQ(At(1, 8).ch, 0xB3);
  EXPECT_EQ(At(1, 9).ch, 'x');
}

TEST_F(VtTest, GraphicRenditionOnThePcsColours) {
  struct Case {
    const char* sgr;
    uint8_t attr;
  } cases[] = {
      {"0", 0x07},          {"31", 0x04},          {"1;31", 0x0C},       {"34;43", 0x61},
      {"91", 0x0C},         {"104", 0x97},         {"7", 0x70},          {"1;7", 0x78},
      {"38;5;196", 0x0C},   {"38;5;21", 0x01},     {"38;5;4", 0x01},     {"48;5;244", 0x87},
      {"38;2;0;0;170", 0x01}, {"38:2::255:255:85", 0x0E}, {"48;2;170;0;0;33", 0x46}, {"32;39", 0x07},
      {"44;49", 0x07},      {"5", 0x87},           {"8", 0x00},          {"1;22", 0x07},
      {"4", 0x0F},          {"3;9;53", 0x07},
  };
  for (const Case& c : cases) {
    vt.Write(std::string("\x1b[0m\x1b[") + c.sgr + "mX\b");
    EXPECT_EQ(At(1, 1).attr, c.attr) << c.sgr;
  }
  // Erasing takes the current background.
  vt.Write("\x1b[0;44m\x1b[2K");
  EXPECT_EQ(At(1, 40).attr, 0x17);
}

TEST_F(VtTest, NearestColourTable) {
  EXPECT_EQ(NearestPcColourRgb(0, 0, 0), 0);
  EXPECT_EQ(NearestPcColourRgb(250, 250, 250), 15);
  EXPECT_EQ(NearestPcColourRgb(200, 30, 30), 1);
  EXPECT_EQ(NearestPcColour256(16), 0);
  EXPECT_EQ(NearestPcColour256(231), 15);
  EXPECT_EQ(NearestPcColour256(46), 10);
  EXPECT_EQ(NearestPcColour256(300), 7);
}

TEST_F(VtTest, AlternateScreenKeepsTheMainOne) {
  vt.Write("shell prompt\x1b[1;7H");
  vt.Write("\x1b[?1049h");
  EXPECT_EQ(Row(1), "");
  EXPECT_TRUE(vt.Mode(VtMode::kAltScreen));
  vt.Write("\x1b[5;5Heditor");
  vt.Write("\x1b[?1049l");
  EXPECT_EQ(Row(1), "shell prompt");
  EXPECT_EQ(Row(5), "");
  EXPECT_EQ(CursorCol(), 7);
  EXPECT_FALSE(vt.Mode(VtMode::kAltScreen));
}

TEST_F(VtTest, ModesAreTakenAndReported) {
  vt.Write("\x1b[?1h\x1b=\x1b[?2004h\x1b[?1000h\x1b[?1006h\x1b[?25l");
  EXPECT_TRUE(vt.Mode(VtMode::kAppCursorKeys));
  EXPECT_TRUE(vt.Mode(VtMode::kAppKeypad));
  EXPECT_TRUE(vt.Mode(VtMode::kBracketedPaste));
  EXPECT_TRUE(vt.Mode(VtMode::kMouseReport));
  EXPECT_FALSE(vt.Mode(VtMode::kCursorVisible));
  EXPECT_FALSE(m.screen.CursorVisible());
  EXPECT_EQ(client.modes.size(), 5u);
  vt.Write("\x1b[?1l\x1b>\x1b[?2004l\x1b[?1000l\x1b[?25h");
  EXPECT_FALSE(vt.Mode(VtMode::kAppCursorKeys));
  EXPECT_FALSE(vt.Mode(VtMode::kBracketedPaste));
  EXPECT_TRUE(m.screen.CursorVisible());
  EXPECT_EQ(Row(1), "");
}

TEST_F(VtTest, ReportsAnswerTheHost) {
  vt.Write("\x1b[12;34H\x1b[6n\x1b[5n\x1b[c\x1b[>c\x1b[?6n");
  EXPECT_EQ(client.answers, "\x1b[12;34R\x1b[0n\x1b[?62;22c\x1b[>1;10;0c\x1b[?12;34R");
  vt.Write("\x1b]2;user@host: ~\x07");
  EXPECT_EQ(client.title, "user@host: ~");
}

TEST_F(VtTest, SequencesNotImplementedAreNeverDrawn) {
  const char* seqs[] = {
      "\x1b[?2004h",  "\x1b[?1034h",  "\x1b[>4;2m",       "\x1b[2 q",        "\x1b[?12;25h",
      "\x1b]8;;http://example.org\x1b\\", "\x1b]11;?\x07", "\x1bP+q544e\x1b\\", "\x1b[?u",
      "\x1b[=5u",     "\x1b[1$p",     "\x1b#3",           "\x1b%G",          "\x1b[?1h\x1b=",
      "\x1b[22;0;0t", "\x1b[4i",      "\x1b[?3h",         "\x1b[>0q",        "\x1b^pm\x1b\\",
  };
  for (const char* s : seqs) {
    vt.Write(std::string("\x1b[H\x1b[2J") + s + "ok");
    EXPECT_EQ(Row(1), "ok") << s + 1;
    EXPECT_EQ(vt.ParserState(), VtParser::State::kGround);
  }
}

TEST_F(VtTest, Utf8CharactersBecomeCells) {
  vt.Write("\xc3\xa9\xe2\x94\x80\xe2\x82\xac\xe2\x80\x99x\xcc\x81y");
  EXPECT_EQ(At(1, 1).ch, 0x82);   // é is in CP437
  EXPECT_EQ(At(1, 2).ch, 0xC4);   // so is the box-drawing line
  EXPECT_EQ(At(1, 1).uc, 0u);     // and kept as the PC's own character
  EXPECT_EQ(At(1, 3).Glyph(), U'\u20ac');  // the euro sign is not: the cell holds the character
  EXPECT_EQ(At(1, 4).Glyph(), U'\u2019');
  EXPECT_EQ(At(1, 5).ch, 'x');    // a combining accent takes no cell
  EXPECT_EQ(At(1, 6).ch, 'y');
  vt.Write("\r\n\xe4\xb8\xad|");  // a wide character takes two cells
  EXPECT_EQ(At(2, 1).Glyph(), U'\u4e2d');
  EXPECT_EQ(At(2, 2).wide, plat::Cell::kWideRight);
  EXPECT_EQ(At(2, 3).ch, '|');
  // Inserting and deleting characters moves whole cells.
  vt.Write("\r\x1b[2@");
  EXPECT_EQ(At(2, 3).Glyph(), U'\u4e2d');
  vt.Write("\x1b[2P");
  EXPECT_EQ(At(2, 1).Glyph(), U'\u4e2d');
  EXPECT_EQ(At(2, 3).ch, '|');
  // On a CP437 line the bytes are the PC's characters.
  vt.SetUtf8(false);
  vt.Write("\r\n\x82\xc4");
  EXPECT_EQ(At(3, 1).ch, 0x82);
  EXPECT_EQ(At(3, 2).ch, 0xC4);
}

TEST_F(VtTest, ResetsPutThePowerOnStateBack) {
  vt.Write("\x1b[5;10r\x1b[?6h\x1b[31m\x1b[4hX");
  vt.Write("\x1b[!p\x1b[24;1H\nA");
  EXPECT_EQ(At(24, 1).attr, 0x07);  // the region is gone: the whole screen scrolled
  EXPECT_EQ(Row(23), "");
  vt.Write("\x1b[1;1Habc\x1b" "c");
  EXPECT_EQ(Row(1), "");
  EXPECT_EQ(CursorRow(), 1);
  vt.Write("\x1b#8");
  EXPECT_EQ(Row(24), std::string(80, 'E'));
}

TEST_F(VtTest, FollowsTheCursorWhenSomethingElseMovesIt) {
  vt.Write(std::string(80, 'a'));
  ASSERT_TRUE(vt.PendingWrap());
  win.GotoXY(1, 5);  // local echo or a pop-up moved the cursor
  vt.Write("b");
  EXPECT_EQ(Row(5), "b");
  EXPECT_EQ(Row(2), "");
}

}  // namespace
