// Texts as Linux has them: LF and mixed line ends kept line by line, UTF-8
// edited as characters, CP437 bytes as before, and lines of any length.
#include <gtest/gtest.h>

#include "support/editor_fixture.h"

namespace peltro {
namespace {

using namespace testing;
namespace key = plat::key;

using TextKindsTest = EditorFixture;

TEST_F(TextKindsTest, LineEndsOfEveryKindAreLineEndsAndNewLinesTakeTheTextsKind) {
  struct Case {
    const char* name;
    std::string text;
    int lines;
    std::string newLine;
  } cases[] = {
      {"unix", "one\ntwo\nthree\n", 4, "\n"},
      {"dos", "one\r\ntwo\r\nthree\r\n", 4, "\r\n"},
      {"mixed, mostly dos", "one\r\ntwo\nthree\r\n", 4, "\r\n"},
      {"mixed, mostly unix", "one\ntwo\r\nthree\n", 4, "\n"},
      {"old mac", "one\rtwo\rthree", 3, "\r"},
      {"no line end", "one", 1, "\n"},
      {"empty", "", 1, "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetText(c.text);
    EXPECT_EQ(ed->LineCount, c.lines);
    EXPECT_EQ(ed->NewLine, c.newLine);
    // Enter after the first word writes the text's own line end; nothing else changes.
    PressAll({key::CtrlPgUp, key::Right, key::Right, key::Right});
    Press(key::Enter);
    EXPECT_EQ(ed->Text(), c.text.substr(0, std::min<size_t>(3, c.text.size())) + c.newLine +
                              (c.text.size() > 3 ? c.text.substr(3) : ""));
    EXPECT_EQ(ed->LineCount, c.lines + 1);
    EXPECT_EQ(ed->CursorLine, 1);
    // Backspace at the start of a line joins it to the one before, whatever its end.
    Press(key::Backspace);
    EXPECT_EQ(ed->Text(), c.text);
    EXPECT_EQ(ed->LineCount, c.lines);
  }
}

TEST_F(TextKindsTest, MovingOverLfLinesAndUndoingAJoin) {
  SetText("alpha\nbeta\r\ngamma\n");
  Press(key::End);
  EXPECT_EQ(ed->CursorOffset, 5u);
  Press(key::Right);  // over the LF
  EXPECT_EQ(ed->CursorOffset, 6u);
  EXPECT_EQ(ed->CursorLine, 1);
  PressAll({key::End, key::Right});  // over the CR LF at once
  EXPECT_EQ(ed->CursorOffset, 12u);
  EXPECT_EQ(ed->CursorLine, 2);
  PressAll({key::Up, key::Up, key::Down});
  EXPECT_EQ(ed->CursorLine, 1);
  PressAll({key::Home, key::Backspace});  // joins "alpha" and "beta"
  EXPECT_EQ(ed->Text(), "alphabeta\r\ngamma\n");
  Press(key::Ctrl('u'));
  EXPECT_EQ(ed->Text(), "alpha\nbeta\r\ngamma\n");
  EXPECT_EQ(ed->LineCount, 4);
  Press(key::Ctrl('y'));  // the cursor is after the restored LF: the line "beta" with its CR LF
  EXPECT_EQ(ed->Text(), "alpha\ngamma\n");
  EXPECT_EQ(ed->LineCount, 3);
}

TEST_F(TextKindsTest, AnEditThatJoinsOrSplitsACrLfPairCountsLinesRight) {
  SetText("a\rx\nb");  // CR, then LF: three lines
  EXPECT_EQ(ed->LineCount, 3);
  PressAll({key::Down, key::Del});  // x goes: CR LF, one line end
  EXPECT_EQ(ed->Text(), "a\r\nb");
  EXPECT_EQ(ed->LineCount, 2);
  Press(key::Ctrl('u'));
  EXPECT_EQ(ed->Text(), "a\rx\nb");
  EXPECT_EQ(ed->LineCount, 3);
  Press(key::CtrlPgDn);
  EXPECT_EQ(ed->CursorLine, 2);
}

TEST_F(TextKindsTest, Utf8IsEditedAsCharacters) {
  SetText("Gr\u00fc\u00dfe, \u20ac, \u03a9\u03bc\u03ad\u03b3\u03b1\n\u4e2d\u6587x\n");
  EXPECT_TRUE(ed->Utf8);
  EXPECT_EQ(ScreenRow(machine, win, 0), "Gr\u00fc\u00dfe, \u20ac, \u03a9\u03bc\u03ad\u03b3\u03b1");
  EXPECT_EQ(ScreenRow(machine, win, 1), "\u4e2d\u6587x");
  PressAll({key::Right, key::Right, key::Right});
  EXPECT_EQ(ed->CursorOffset, 4u);  // past the two bytes of ü
  EXPECT_EQ(ed->CursorColumn, 3);
  Press(key::End);
  EXPECT_EQ(ed->CursorColumn, 15);  // characters, not bytes
  Press(key::Backspace);
  EXPECT_EQ(ed->Text().substr(0, ed->Text().find('\n')), "Gr\u00fc\u00dfe, \u20ac, \u03a9\u03bc\u03ad\u03b3");
  // Wide characters take two columns; moving down keeps to whole characters.
  PressAll({key::Down, key::Home, key::Right});
  EXPECT_EQ(ed->CursorColumn, 2);
  PressAll({key::Up, key::Home});
  PressAll({key::Right, key::Right, key::Right, key::Down});  // column 3 is inside 文: on it
  EXPECT_EQ(ed->CursorColumn, 2);
  // Typed characters go in as UTF-8; Backspace takes a whole one.
  PressAll({key::CtrlPgUp});
  TypeUnicode(U"\u00e9\u20ac\U0001F600");
  EXPECT_EQ(ed->Text().substr(0, 9), "\u00e9\u20ac\U0001F600");
  EXPECT_EQ(ed->CursorColumn, 4);
  Press(key::Backspace);
  EXPECT_EQ(ed->Text().substr(0, 6), "\u00e9\u20acG");
  // A key word alone (a CP437 byte) is the character it shows.
  Press(0x0082);
  EXPECT_EQ(ed->Text().substr(0, 7), "\u00e9\u20ac\u00e9");
  // Overwrite replaces a whole character.
  PressAll({key::CtrlPgUp, key::Ins});
  TypeUnicode(U"x");
  EXPECT_EQ(ed->Text().substr(0, 6), "x\u20ac\u00e9");
}

TEST_F(TextKindsTest, CombiningMarksGoWithTheirCharacter) {
  SetText("e\u0301t\u00e9");  // é written as e and a combining acute, then é as one
  // Drawn on their character's cell, for the terminal to combine.
  EXPECT_EQ(ScreenRow(machine, win, 0), "e\u0301t\u00e9");
  Point g = ed->MakeGlobal({0, 0});
  EXPECT_EQ(machine.screen.Get(g.y, g.x).uc, U'e');
  EXPECT_EQ(machine.screen.Get(g.y, g.x).Marks(), U"\u0301");
  EXPECT_EQ(machine.screen.Get(g.y, g.x + 1).ch, 't');
  Press(key::Right);
  EXPECT_EQ(ed->CursorOffset, 3u);
  EXPECT_EQ(ed->CursorColumn, 1);
  Press(key::End);
  EXPECT_EQ(ed->CursorColumn, 3);
  PressAll({key::Home, key::Right, key::Backspace});
  EXPECT_EQ(ed->Text(), "t\u00e9");
  // Marks on a letter beyond ASCII and on a wide one; a third mark is more than a cell keeps.
  SetText("\u00f6\u0332 \u4e2d\u0301x a\u0301\u0308\u0323b");
  EXPECT_EQ(ScreenRow(machine, win, 0), "\u00f6\u0332 \u4e2d\u0301x a\u0301\u0308b");
  EXPECT_EQ(machine.screen.Get(g.y, g.x + 2).wide, plat::Cell::kWideLeft);
  EXPECT_EQ(machine.screen.Get(g.y, g.x + 4).ch, 'x');
  Press(key::End);
  EXPECT_EQ(ed->CursorColumn, 8);  // a column for each character with its marks, two for the wide one
}

TEST_F(TextKindsTest, ANonUtf8TextStaysCp437Bytes) {
  std::string text = "caf\x82 \xc9\xcd\xbb\r\n";  // é and a box corner in CP437
  SetText(text);
  EXPECT_FALSE(ed->Utf8);
  EXPECT_EQ(ScreenRow(machine, win, 0), "caf\u00e9 \u2554\u2550\u2557");
  Press(key::End);
  EXPECT_EQ(ed->CursorColumn, 8);
  TypeUnicode(U"\u00e9");  // CP437 has é: its byte
  EXPECT_EQ(ed->Text(), "caf\x82 \xc9\xcd\xbb\x82\r\n");
  machine.sound.ClearPlayed();
  TypeUnicode(U"\u20ac");  // no euro sign in CP437: nothing, and a beep
  EXPECT_EQ(ed->Text(), "caf\x82 \xc9\xcd\xbb\x82\r\n");
  EXPECT_EQ(machine.sound.Played().size(), 1u);
}

// Only well-formed UTF-8 is read as characters: an overlong form (C0 AF is
// never "/"), a surrogate, a code point past U+10FFFF or a cut sequence makes
// the text CP437 bytes, each shown as its own glyph and kept as it was.
TEST_F(TextKindsTest, MalformedUtf8IsNeverReadAsTheShortForm) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string shown;  // the bytes as CP437 glyphs
  } cases[] = {
      {"overlong slash", "\xC0\xAF", "\u2514\u00bb"},
      {"overlong three bytes", "\xE0\x80\xAF", "\u03b1\u00c7\u00bb"},
      {"overlong four bytes", "\xF0\x80\x80\xAF", "\u2261\u00c7\u00c7\u00bb"},
      {"surrogate", "\xED\xA0\x80", "\u03c6\u00e1\u00c7"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\u2320\u00c9\u00c7\u00c7"},
      {"cut", "\xE2\x82", "\u0393\u00e9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "a" + c.bytes + "b\n";
    SetText(text);
    EXPECT_FALSE(ed->Utf8);
    EXPECT_EQ(ed->Text(), text);
    EXPECT_EQ(ScreenRow(machine, win, 0), "a" + c.shown + "b");
  }
}

TEST_F(TextKindsTest, SearchAndClipboardSpeakEachTextsKind) {
  SetText("na\u00efve caf\u00e9\n");
  // The dialogs hold UTF-8; in a CP437 text the same characters are found as its bytes.
  answers = {cmOK};
  pendingFind = "caf\u00e9";
  Command(cmFind);
  EXPECT_EQ(ed->Selected(), "caf\u00e9");
  // Between a CP437 text and a UTF-8 one, pasting carries the characters shown.
  EditWindow* clip = OpenWindow("");
  ASSERT_NE(clip, nullptr);
  Clipboard = clip->editor;
  win->Select();
  Command(cmCopy);
  EditWindow* old = OpenWindow("");
  ASSERT_NE(old, nullptr);
  SetText("\x82t\x82\r\n", old->editor);
  ASSERT_FALSE(old->editor->Utf8);
  old->Select();
  Command(cmPaste);
  EXPECT_EQ(old->editor->Text(), "caf\x82\x82t\x82\r\n");
  old->editor->SetSelection(0, 0, false);
  answers = {cmOK, cmOK};
  pendingFind = "t\u00e9";
  Command(cmFind);
  EXPECT_EQ(old->editor->Selected(), "t\x82");
  pendingFind = "\u20ac";  // CP437 has no euro sign: not found, not a search for "?"
  Command(cmFind);
  EXPECT_EQ(Codes().back(), edSearchFailed);
  old->editor->SetSelection(0, 5, false);
  Command(cmCopy);
  win->Select();
  ed->SetSelection(0, 0, false);
  Command(cmPaste);
  EXPECT_EQ(ed->Text().substr(0, 9), "caf\u00e9\u00e9na");
}

TEST_F(TextKindsTest, LinesOfAnyLengthCanBeSeenAndReached) {
  std::string longLine;
  for (int i = 0; i < 100; ++i) longLine += "word" + std::to_string(i % 10) + " ";
  longLine += "END";
  SetText(longLine + "\nshort\n");
  EXPECT_GE(ed->WidthLimit, static_cast<int32_t>(longLine.size()));
  Press(key::End);
  EXPECT_EQ(ed->CursorColumn, static_cast<int32_t>(longLine.size()));
  EXPECT_EQ(ed->ScrollColumn, static_cast<int32_t>(longLine.size()) - ed->size.x + 1);
  std::string row = ScreenRow(machine, win, 0);
  EXPECT_EQ(row.substr(row.size() - 3), "END");
  EXPECT_EQ(machine.screen.CursorCol(), ed->MakeGlobal({ed->size.x - 1, 0}).x);
  TypeText("!");  // typing at the far end still shows
  row = ScreenRow(machine, win, 0);
  EXPECT_EQ(row.substr(row.size() - 4), "END!");
  Press(key::Home);
  EXPECT_EQ(ed->ScrollColumn, 0);
  EXPECT_EQ(ScreenRow(machine, win, 0).substr(0, 6), "word0 ");
}

}  // namespace
}  // namespace peltro
