#include <gtest/gtest.h>

#include "support/editor_fixture.h"

namespace peltro {
namespace {

using namespace testing;
namespace key = plat::key;

using EditorTest = EditorFixture;

TEST_F(EditorTest, GapBufferKeepsTheTextAcrossMovesAndEdits) {
  SetText("hello\r\nworld");
  EXPECT_EQ(ed->LineCount, 2);
  PressAll({key::Down, key::End});
  TypeText("!");
  PressAll({key::CtrlPgUp});
  TypeText(">");
  EXPECT_EQ(ed->Text(), ">hello\r\nworld!");
  EXPECT_EQ(ed->GapLength, ed->StorageSize - ed->TextLength);
  EXPECT_TRUE(ed->Modified);
}

TEST_F(EditorTest, TypingThenBackspacesThenUndoRestoresTheMoveState) {
  SetText("abc def");
  Press(key::End);
  TypeText("xyz");
  PressAll({key::Backspace, key::Backspace});
  EXPECT_EQ(ed->Text(), "abc defx");
  EXPECT_TRUE(app->CommandEnabled(cmUndo));
  Press(key::Ctrl('u'));
  EXPECT_EQ(ed->Text(), "abc def");
  EXPECT_FALSE(app->CommandEnabled(cmUndo));
}

TEST_F(EditorTest, UndoRestoresDeletedTextInOrderSelected) {
  struct Case {
    const char* name;
    std::vector<uint16_t> keys;
    std::string after, selected;
  } cases[] = {
      {"two backspaces", {key::Backspace, key::Backspace}, "abc d", "ef"},
      {"two deletes", {key::Left, key::Left, key::Left, key::Del, key::Del}, "abc f", "de"},
      {"ctrl-t", {key::CtrlLeft, key::Ctrl('t')}, "abc ", "def"},
      {"ctrl-q y", {key::Home, key::Ctrl('q'), 'y'}, "", "abc def"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetText("abc def");
    Press(key::End);
    for (uint16_t k : c.keys) Press(k);
    EXPECT_EQ(ed->Text(), c.after);
    Press(key::Ctrl('u'));
    EXPECT_EQ(ed->Text(), "abc def");
    EXPECT_EQ(ed->Selected(), c.selected);
    EXPECT_EQ(ed->CursorOffset, ed->SelectionEnd);
  }
}

TEST_F(EditorTest, CursorMoveEndsTheUndoRun) {
  SetText("abc");
  Press(key::End);
  TypeText("x");
  Press(key::Left);
  EXPECT_FALSE(app->CommandEnabled(cmUndo));
  Press(key::Ctrl('u'));
  EXPECT_EQ(ed->Text(), "abcx");
}

TEST_F(EditorTest, LineMovesAtTheEdgesOntoShortLinesAndTabs) {
  SetText("first line\r\nab\r\n\tX\r\nlast");
  // Up on the first line goes to its start.
  PressAll({key::Right, key::Right, key::Right, key::Up});
  EXPECT_EQ(ed->CursorOffset, 0);
  // Down from column 9 onto "ab" ends at its end.
  PressAll({key::End, key::Left, key::Down});
  EXPECT_EQ(ed->CursorLine, 1);
  EXPECT_EQ(ed->CursorOffset, 14);  // after "ab"
  EXPECT_EQ(ed->CursorColumn, 2);
  // Down onto a tab that spans column 2: on the tab itself.
  Press(key::Down);
  EXPECT_EQ(ed->CursorOffset, 16);
  EXPECT_EQ(ed->CursorColumn, 0);
  // Down on the last line goes to the end of the text.
  PressAll({key::Down, key::Down});
  EXPECT_EQ(ed->CursorOffset, ed->TextLength);
}

TEST_F(EditorTest, CrLfIsOneCharacterForMovesAndDeletes) {
  SetText("ab\r\ncd");
  PressAll({key::End, key::Right});
  EXPECT_EQ(ed->CursorOffset, 4);
  EXPECT_EQ(ed->CursorLine, 1);
  Press(key::Backspace);
  EXPECT_EQ(ed->Text(), "abcd");
  EXPECT_EQ(ed->LineCount, 1);
  // A lone LF ends a line as a CR LF does, and so does a lone CR.
  SetText("a\nb\rc");
  EXPECT_EQ(ed->LineCount, 3);
  PressAll({key::Right, key::Right});
  EXPECT_EQ(ed->CursorOffset, 2);
  EXPECT_EQ(ed->CursorLine, 1);
}

TEST_F(EditorTest, TextsOfManyShortLinesCountEveryLine) {
  SetText(std::string(40000, '\r'));  // lone CRs: one line each
  EXPECT_EQ(ed->LineCount, 40001);
  Press(key::CtrlPgDn);
  EXPECT_EQ(ed->CursorLine, 40000);
  EXPECT_EQ(ed->ScrollLine, 40001 - ed->size.y);
  EXPECT_EQ(static_cast<PositionIndicator*>(ed->Indicator)->location, (Point{0, 40000}));
  Press(key::PgUp);
  EXPECT_EQ(ed->CursorLine, 40000 - (ed->size.y - 1));
}

TEST_F(EditorTest, OverwriteReplacesButNeverTheLineBreak) {
  SetText("abc\r\nd");
  PressAll({key::Ins, 'X', 'Y'});
  EXPECT_EQ(ed->Text(), "XYc\r\nd");
  PressAll({'Z', 'W'});
  EXPECT_EQ(ed->Text(), "XYZW\r\nd");
  EXPECT_TRUE(ed->GetState(sfCursorIns));
  Press(key::Ctrl('u'));  // the overwritten bytes come back
  EXPECT_EQ(ed->Text(), "abc\r\nd");
}

TEST_F(EditorTest, AutoIndentCopiesTheIndentBeforeTheCursor) {
  SetText("\t  code");
  Press(key::Ctrl('o'));
  PressAll({key::End, key::Enter});
  EXPECT_EQ(ed->Text(), "\t  code\n\t  ");  // a text without line ends takes LF
  SetText("\t  code\r\n");
  PressAll({key::Right, key::Right, key::Enter});  // cursor inside the indentation
  EXPECT_EQ(ed->Text(), "\t \r\n\t  code\r\n");
  ed->AutoIndent = false;
  SetText("\tx");
  PressAll({key::End, key::Enter});
  EXPECT_EQ(ed->Text(), "\tx\n");
}

TEST_F(EditorTest, KeyPrefixesAndShiftedKeypad) {
  SetText("one two\r\nthree");
  PressAll({key::Ctrl('q'), 'c'});  // Ctrl-Q C: end of text
  EXPECT_EQ(ed->CursorOffset, ed->TextLength);
  PressAll({key::Ctrl('q'), key::Ctrl('r')});  // Ctrl-Q Ctrl-R: start of text
  EXPECT_EQ(ed->CursorOffset, 0);
  PressAll({key::Ctrl('k'), 'b', key::Right, key::Right, key::Right});  // block begin: moves select
  EXPECT_EQ(ed->Selected(), "one");
  PressAll({key::Ctrl('k'), 'h'});
  EXPECT_FALSE(ed->HasSelection());
  // Shift with the keypad's digit form acts as a cursor key and extends.
  Press(0x4D36, plat::kShiftLeft);
  EXPECT_EQ(ed->Selected(), " ");
  // After a prefix an unlisted key is a plain key (typing replaces the selection).
  PressAll({key::Ctrl('q'), 'z'});
  EXPECT_EQ(ed->Text(), "oneztwo\r\nthree");
  EXPECT_EQ(ed->KeyPrefix, 0);
}

TEST_F(EditorTest, WordMovesAndLineDeletes) {
  SetText("alpha, beta_2 gamma\r\nnext");
  Press(key::CtrlRight);
  EXPECT_EQ(ed->CursorOffset, 7);
  Press(key::CtrlRight);
  EXPECT_EQ(ed->CursorOffset, 14);
  Press(key::CtrlLeft);
  EXPECT_EQ(ed->CursorOffset, 7);
  Press(key::Ctrl('y'));
  EXPECT_EQ(ed->Text(), "next");
  PressAll({key::End, key::Ctrl('q'), 'h'});
  EXPECT_EQ(ed->Text(), "");
}

struct SearchCase {
  const char* text;
  const char* find;
  uint16_t flags;
  int at;       // -1 not found
  int len = -1;  // bytes found, when not the find text's own
};

TEST_F(EditorTest, SearchRules) {
  const SearchCase cases[] = {
      {"cat catalog cat.", "cat", efWholeWordsOnly | efCaseSensitive, 0},
      {"catalog _cat cat2 xcat cat.", "cat", efWholeWordsOnly, 23},
      {"concat cat", "cat", efWholeWordsOnly, 7},
      {"abc CAT", "cat", 0, 4},
      {"abc CAT", "cat", efCaseSensitive, -1},
      // The find text is what the dialogs hold (UTF-8); a CP437 text is searched for its bytes of it.
      {"x\xE4y \xC4", "\u03a3", 0, 1, 1},  // Σ is 0xE4
      {"x\xC4y", "\u03a3", 0, -1},          // above 127 only the same character
      // Letters of every script match whatever their case (simple case folding), and
      // the match is as long as the text's characters, not the find text's bytes.
      {"x\u03a3y \u03c3", "\u03c3", 0, 1, 2},
      {"x\u03a3y \u03c3", "\u03c3", efCaseSensitive, 5},
      {"in K\u00f6ln", "K\u00d6LN", 0, 3, 5},
      {"K\u00d6LN", "k\u00f6ln", 0, 0, 5},
      {"K\u00f6ln", "K\u00d6LN", efCaseSensitive, -1},
      {"\u212aelvin", "KELVIN", 0, 0, 8},                    // the Kelvin sign folds to k
      {"\u0414\u043e\u043c", "\u0434\u043e\u043c", 0, 0, 6},  // Cyrillic
      {"\U00010400x", "\U00010428", 0, 0, 4},                 // beyond the first plane
      {"K\u00f6lner K\u00f6ln", "k\u00f6ln", efWholeWordsOnly, 8, 5},
      {"in K\x94ln", "K\u00d6LN", 0, 3, 4},                   // CP437: ö is 0x94
      {"x\xE4y", "\u20ac", 0, -1},           // CP437 has no euro sign
      {"abc", "", 0, -1},
      {"ab", "abc", 0, -1},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.find);
    SetText(c.text);
    bool found = ed->Search(c.find, c.flags);
    EXPECT_EQ(found, c.at >= 0);
    if (c.at >= 0) {
      EXPECT_EQ(ed->SelectionStart, c.at);
      EXPECT_EQ(ed->Selected().size(), c.len >= 0 ? static_cast<size_t>(c.len) : std::string(c.find).size());
      EXPECT_EQ(ed->CursorOffset, ed->SelectionEnd);
    }
  }
}

TEST_F(EditorTest, SearchAgainContinuesAndReportsTheEnd) {
  SetText("ab ab ab");
  FindText = "ab";
  SearchFlags = 0;
  Press(key::Ctrl('l'));
  EXPECT_EQ(ed->SelectionStart, 0);
  Press(key::Ctrl('l'));
  EXPECT_EQ(ed->SelectionStart, 3);
  Press(key::Ctrl('l'));
  EXPECT_EQ(ed->SelectionStart, 6);
  Press(key::Ctrl('l'));
  EXPECT_EQ(Codes(), std::vector<int>{edSearchFailed});
  EXPECT_EQ(ed->SelectionStart, 6);  // cursor and selection stay
  EXPECT_EQ(ed->CursorOffset, 8);
}

TEST_F(EditorTest, FindTakesTheDialogsTextAndFlags) {
  SetText("one Two two");
  answers = {cmOK};
  pendingFind = "two";
  SearchFlags = efCaseSensitive | efDoReplace | efBackupFiles;
  Command(cmFind);
  EXPECT_EQ(FindText, "two");
  EXPECT_EQ(SearchFlags & efDoReplace, 0);
  EXPECT_EQ(ed->SelectionStart, 8);
  // An empty text is never found, and says so.
  calls.clear();
  answers = {cmOK};
  pendingFind = "";
  Command(cmFind);
  EXPECT_EQ(Codes(), (std::vector<int>{edFind, edSearchFailed}));
}

TEST_F(EditorTest, ReplaceAllWithPromptingFromTheCursor) {
  SetText("a a a a a");
  PressAll({key::Right, key::Right});  // skip the first
  FindText = "a";
  ReplaceText = "bb";
  SearchFlags = efDoReplace | efReplaceAll | efPromptOnReplace | efBackupFiles;
  answers = {cmYes, cmNo, cmYes};  // then Cancel
  ed->DoSearchReplace();
  EXPECT_EQ(ed->Text(), "a bb a bb a");
  EXPECT_EQ(Codes(), (std::vector<int>{edReplacePrompt, edReplacePrompt, edReplacePrompt, edReplacePrompt}));
  // Without prompting the run goes to the end of the text silently.
  calls.clear();
  Press(key::CtrlPgUp);
  SearchFlags = efDoReplace | efReplaceAll;
  ed->DoSearchReplace();
  EXPECT_EQ(ed->Text(), "bb bb bb bb bb");
  EXPECT_TRUE(calls.empty());
  // An empty search text replaces nothing.
  FindText = "";
  ed->DoSearchReplace();
  EXPECT_EQ(ed->Text(), "bb bb bb bb bb");
  EXPECT_TRUE(calls.empty());
}

TEST_F(EditorTest, ReplacePromptGetsTheCursorsScreenPosition) {
  SetText("xx\r\n  find");
  FindText = "find";
  SearchFlags = efDoReplace | efPromptOnReplace;
  answers = {cmNo};
  ed->DoSearchReplace();
  ASSERT_EQ(calls.size(), 1u);
  // Window at desktop (0,0) on a bare application: interior from (1,1); line 1, column 6.
  EXPECT_EQ(calls[0].info, "7,2");
  EXPECT_EQ(ed->Selected(), "find");  // No leaves it selected
}

// A text is as large as memory allows: past the old 64 KB, and an edit that
// memory cannot take is refused whole.
TEST_F(EditorTest, TextNeverPassesWhatMemoryAllows) {
  delete app;
  app = nullptr;
  // Room for this editor's 8192 bytes and a clipboard's 4096, and no more.
  size_t room = EditBufferArea::ParagraphsFor(8192) + EditBufferArea::ParagraphsFor(4096);
  Start(room, room);
  EditWindow* clip = OpenWindow("");
  ASSERT_NE(clip, nullptr);
  SetText("12", clip->editor);
  win->Select();
  SetText(std::string(8191, 'x'));
  Press(key::CtrlPgDn);
  TypeText("y");
  EXPECT_EQ(ed->TextLength, 8192u);
  TypeText("z");
  EXPECT_EQ(ed->TextLength, 8192u);
  EXPECT_EQ(Codes(), std::vector<int>{edOutOfMemory});
  EXPECT_EQ(ed->Text().back(), 'y');
  // A paste that would pass it is refused whole.
  Clipboard = clip->editor;
  clip->editor->SetSelection(0, 2, false);
  win->Select();
  PressAll({key::Home, key::Del});  // 8191 and the deleted byte in the stash
  calls.clear();
  Press(0x0500);  // Shift-Ins
  EXPECT_EQ(ed->TextLength, 8191u);
  EXPECT_EQ(Codes(), std::vector<int>{edOutOfMemory});
}

TEST_F(EditorTest, TextsPastSixtyFourKilobytesEditAsAnyOther) {
  std::string line = "0123456789 abcdefghij\n";
  std::string text;
  while (text.size() < 300000) text += line;
  SetText(text);
  EXPECT_EQ(ed->LineCount, static_cast<int32_t>(text.size() / line.size()) + 1);
  Press(key::CtrlPgDn);
  EXPECT_EQ(ed->CursorOffset, text.size());
  PressAll({key::Up, key::End});
  TypeText("!");
  EXPECT_EQ(ed->TextLength, text.size() + 1);
  EXPECT_EQ(ed->Text().substr(text.size() - 1), "!\n");
  PressAll({key::CtrlPgUp});
  TypeText("<");
  EXPECT_EQ(ed->Text().substr(0, 3), "<01");
  EXPECT_EQ(ed->Text().size(), text.size() + 2);
}

TEST_F(EditorTest, ClipboardCopyCutPaste) {
  EditWindow* clipWin = OpenWindow("");
  Clipboard = clipWin->editor;
  Clipboard->UndoEnabled = false;
  clipWin->Hide();
  win->Select();
  SetText("hello world");
  EXPECT_FALSE(app->CommandEnabled(cmCopy));
  PressAll({key::Right, key::Right, key::Right, key::Right, key::Right}, plat::kShiftLeft);
  EXPECT_TRUE(app->CommandEnabled(cmCopy));
  EXPECT_FALSE(app->CommandEnabled(cmPaste));
  Press(0x0700);  // Shift-Del: cut
  EXPECT_EQ(ed->Text(), " world");
  EXPECT_EQ(Clipboard->Selected(), "hello");
  EXPECT_FALSE(Clipboard->Modified);
  EXPECT_EQ(Clipboard->UndoInsertedCount, 0);
  EXPECT_TRUE(app->CommandEnabled(cmPaste));
  PressAll({key::End, 0x0500, 0x0500});
  EXPECT_EQ(ed->Text(), " worldhellohello");
  EXPECT_FALSE(ed->HasSelection());
  // Copy with nothing selected leaves the clipboard alone.
  PressAll({key::Ctrl('k'), 'k'});
  EXPECT_EQ(Clipboard->Selected(), "hello");
}

TEST_F(EditorTest, DrawsTabsSelectionAndScrolls) {
  SetText("a\tb\r\nsecond");
  ed->SetSelection(1, 3, false);
  plat::Cell c0 = machine.screen.Get(1, 1), tab = machine.screen.Get(1, 2), b = machine.screen.Get(1, 9);
  EXPECT_EQ(c0.ch, 'a');
  EXPECT_EQ(c0.attr, 0x1E);  // normal: window entry 6
  EXPECT_EQ(tab.ch, ' ');
  EXPECT_EQ(tab.attr, 0x71);  // selected: window entry 7
  EXPECT_EQ(b.ch, 'b');
  EXPECT_EQ(b.attr, 0x71);
  EXPECT_EQ(machine.screen.Get(1, 10).attr, 0x1E);
  EXPECT_EQ(Row(2).substr(1, 6), "second");
  // Long text: the view follows the cursor down.
  std::string many;
  for (int i = 0; i < 60; ++i) many += "line " + std::to_string(i) + "\r\n";
  SetText(many);
  Press(key::PgDn);
  EXPECT_EQ(ed->CursorLine, ed->size.y - 1);
  PressAll({key::Down, key::Down});
  EXPECT_EQ(ed->ScrollLine, 2);
  EXPECT_EQ(Row(1).substr(1, 6), "line 2");
  EXPECT_EQ(ed->VScrollBar->value, 2);
  EXPECT_EQ(ed->VScrollBar->maxVal, 61 - ed->size.y);
}

TEST_F(EditorTest, ScrollBarClicksScrollTheText) {
  std::string many;
  for (int i = 0; i < 60; ++i) many += "row " + std::to_string(i) + "\r\n";
  SetText(many);
  Point down = ed->VScrollBar->MakeGlobal({0, ed->VScrollBar->size.y - 1});
  Script s(*app);
  s.Then([&] {
    machine.mouse.Report(down.x + 1, down.y + 1, plat::kMouseLeft);
    machine.mouse.Report(down.x + 1, down.y + 1, 0);
  });
  s.Then([&] {
    EXPECT_EQ(ed->ScrollLine, 1);
    EXPECT_EQ(Row(1).substr(1, 5), "row 1");
    EXPECT_EQ(ed->CursorLine, 0);  // the cursor stays where it was
  });
  app->Run();
  EXPECT_TRUE(s.Done());
}

TEST_F(EditorTest, MouseClickPlacesTheCursorAndDoubleClickSelectsLines) {
  SetText("first\r\nsecond\r\nthird");
  Script s(*app);
  s.Then([&] {
    machine.mouse.Report(4, 3, plat::kMouseLeft);  // screen row 2 = text line 1, column 2
    machine.mouse.Report(4, 3, 0);
  });
  s.Then([&] {
    EXPECT_EQ(ed->CursorOffset, 9);
    EXPECT_FALSE(ed->HasSelection());
    machine.mouse.Report(4, 3, plat::kMouseLeft);  // again at once: a double click
    machine.mouse.Report(4, 3, 0);
  });
  s.Then([&] { EXPECT_EQ(ed->Selected(), "second\r\n"); });
  app->Run();
  EXPECT_TRUE(s.Done());
}

TEST_F(EditorTest, InactiveEditorDisablesItsCommands) {
  SetText("abc");
  ed->SetSelection(0, 2, false);
  EXPECT_TRUE(app->CommandEnabled(cmClear));
  EXPECT_TRUE(app->CommandEnabled(cmFind));
  EditWindow* other = OpenWindow("");
  ASSERT_NE(other, nullptr);
  other->Hide();  // nothing active edits now
  app->desktop->SetCurrent(nullptr);
  EXPECT_FALSE(app->CommandEnabled(cmClear));
  EXPECT_FALSE(app->CommandEnabled(cmFind));
}

}  // namespace
}  // namespace peltro

namespace peltro {
namespace {

// Random key sequences: after every key the editor's bookkeeping agrees with
// its text, and Undo always brings back the text as it was when the cursor
// last moved (or at the last Undo).
TEST_F(EditorTest, RandomKeysKeepTheBookkeepingAndUndoHonest) {
  const uint16_t moves[] = {key::Left, key::Right, key::Up, key::Down, key::Home, key::End,
                            key::CtrlLeft, key::CtrlRight, key::PgUp, key::PgDn};
  const uint16_t edits[] = {'a', 'b', ' ', '\t', key::Enter, key::Backspace, key::Del, key::Ctrl('t'),
                            key::Ctrl('y'), key::Ins};
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    srand(seed);
    SetText("first line\r\n\tsecond\r\nthird and last");
    ed->AutoIndent = seed % 2;
    std::string snapshot = ed->Text();
    for (int step = 0; step < 1500; ++step) {
      int pick = rand() % 10;
      if (pick < 4) {
        uint16_t k = moves[rand() % std::size(moves)];
        uint16_t before = ed->CursorOffset;
        Press(k, rand() % 4 == 0 ? plat::kShiftLeft : 0);
        if (ed->CursorOffset != before) snapshot = ed->Text();
      } else if (pick < 9) {
        Press(edits[rand() % std::size(edits)]);
        if (ed->TextLength > 3000) {  // keep the text small and the run going
          Press(key::CtrlPgUp);
          Press(key::Ctrl('y'));
          snapshot = ed->Text();
          Press(key::CtrlPgDn);
          snapshot = ed->Text();
        }
      } else {
        bool run = ed->UndoDeletedCount || ed->UndoInsertedCount;
        Press(key::Ctrl('u'));
        if (run) {
          ASSERT_EQ(ed->Text(), snapshot) << "step " << step;
        }
        snapshot = ed->Text();
      }
      std::string t = ed->Text();
      ASSERT_EQ(ed->GapLength, ed->StorageSize - ed->TextLength);
      ASSERT_EQ(ed->LineCount, std::count(t.begin(), t.end(), '\r') + 1);
      ASSERT_EQ(ed->CursorLine, std::count(t.begin(), t.begin() + ed->CursorOffset, '\r'));
      ASSERT_EQ(ed->CursorColumn, ed->CharPos(ed->LineStart(ed->CursorOffset), ed->CursorOffset));
      ASSERT_TRUE(ed->CursorOffset == ed->SelectionStart || ed->CursorOffset == ed->SelectionEnd);
      ASSERT_LE(ed->SelectionStart, ed->SelectionEnd);
      ASSERT_LE(ed->TextLength + ed->UndoDeletedCount, ed->StorageSize);
      ASSERT_EQ(ed->StorageSize, FileEditor::BufferSizeFor(ed->TextLength + ed->UndoDeletedCount));
    }
  }
}

}  // namespace
}  // namespace peltro
