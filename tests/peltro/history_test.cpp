// Beyond the one undo run: undo of many steps and redo, go to line, search
// backwards and round the text, and a terminal's paste.
#include <gtest/gtest.h>

#include "support/editor_fixture.h"

namespace peltro {
namespace {

using namespace testing;
namespace key = plat::key;

using HistoryTest = EditorFixture;

void ExpectBookkeeping(FileEditor* ed) {
  std::string t = ed->Text();
  ASSERT_EQ(ed->GapLength, ed->StorageSize - ed->TextLength);
  ASSERT_EQ(ed->LineCount, std::count(t.begin(), t.end(), '\r') + 1);
  ASSERT_EQ(ed->CursorLine, std::count(t.begin(), t.begin() + ed->CursorOffset, '\r'));
  ASSERT_TRUE(ed->CursorOffset == ed->SelectionStart || ed->CursorOffset == ed->SelectionEnd);
  ASSERT_LE(ed->SelectionEnd, ed->TextLength);
}

TEST_F(HistoryTest, EachUndoRunIsAStepUndoneAndRedoneInTurn) {
  SetText("abc def");
  Press(key::End);
  TypeText("12");
  Press(key::Home);
  PressAll({key::Del, key::Del});
  Press(key::CtrlRight);
  TypeText("X");
  EXPECT_EQ(ed->Text(), "c Xdef12");
  EXPECT_EQ(ed->UndoSteps(), 3u);
  EXPECT_TRUE(app->CommandEnabled(cmUndoStep));
  EXPECT_FALSE(app->CommandEnabled(cmRedo));
  const char* back[] = {"c def12", "abc def12", "abc def"};
  for (const char* t : back) {
    Press(key::AltU);
    EXPECT_EQ(ed->Text(), t);
    ExpectBookkeeping(ed);
  }
  EXPECT_FALSE(app->CommandEnabled(cmUndoStep));
  Press(key::AltU);  // nothing left: nothing happens
  EXPECT_EQ(ed->Text(), "abc def");
  EXPECT_EQ(ed->CursorOffset, 7u);  // where it was when the first step began
  const char* forth[] = {"abc def12", "c def12", "c Xdef12"};
  for (const char* t : forth) {
    EXPECT_TRUE(app->CommandEnabled(cmRedo));
    Press(key::AltR);
    EXPECT_EQ(ed->Text(), t);
  }
  EXPECT_EQ(ed->CursorOffset, 3u);  // after the X, as it was
  EXPECT_FALSE(app->CommandEnabled(cmRedo));
  // A new edit after an undo drops what could be redone.
  Press(key::AltU);
  TypeText("Y");
  EXPECT_FALSE(app->CommandEnabled(cmRedo));
  Press(key::AltR);
  EXPECT_EQ(ed->Text(), "c Ydef12");
}

// Within a run the changes join into one: typing, then deleting back past
// where the typing began, or forward past it.
TEST_F(HistoryTest, ARunThatDeletesPastItsTypingIsOneStep) {
  struct Case {
    const char* name;
    uint32_t at;
    std::vector<uint16_t> keys;
    const char* after;
    size_t steps;
  } cases[] = {
      {"back past the typing", 3, {'x', 'y', key::Backspace, key::Backspace, key::Backspace, key::Backspace}, "a def", 1},
      {"forward past it, then a move", 1, {'x', key::Del, key::Del, key::Left, key::Del}, "a def", 2},
      {"typing in between deletes", 4, {key::Del, 'X', key::Backspace, key::Backspace, 'Y'}, "abcYef", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetText("abc def");
    ed->SetSelection(c.at, c.at, false);
    for (uint16_t k : c.keys) Press(k);
    EXPECT_EQ(ed->Text(), c.after);
    EXPECT_EQ(ed->UndoSteps(), c.steps);
    for (size_t n = ed->UndoSteps(); n > 0; --n) Press(key::AltU);
    EXPECT_EQ(ed->Text(), "abc def");
    while (app->CommandEnabled(cmRedo)) Press(key::AltR);
    EXPECT_EQ(ed->Text(), c.after);
  }
}

TEST_F(HistoryTest, TheDesignedUndoStaysAndIsAStepOfItsOwn) {
  SetText("abc");
  Press(key::End);
  TypeText("xy");
  Press(key::Ctrl('u'));
  EXPECT_EQ(ed->Text(), "abc");
  EXPECT_FALSE(app->CommandEnabled(cmUndo));  // one level, as designed
  Press(key::Ctrl('u'));
  EXPECT_EQ(ed->Text(), "abc");
  Press(key::AltU);  // takes back the Ctrl-U
  EXPECT_EQ(ed->Text(), "abcxy");
  Press(key::AltU);
  EXPECT_EQ(ed->Text(), "abc");
}

TEST_F(HistoryTest, ADeletedBlockComesBackSelected) {
  SetText("one two three");
  Press(key::CtrlRight);
  PressAll({key::CtrlRight, key::CtrlRight}, plat::kShiftLeft);
  EXPECT_EQ(ed->Selected(), "two three");
  Press(key::Del);
  EXPECT_EQ(ed->Text(), "one ");
  Press(key::Home);
  Press(key::AltU);
  EXPECT_EQ(ed->Text(), "one two three");
  EXPECT_EQ(ed->Selected(), "two three");
  EXPECT_EQ(ed->CursorOffset, ed->SelectionEnd);
}

TEST_F(HistoryTest, AThousandAndMoreStepsGoBackToTheStart) {
  SetText("start");
  for (int i = 0; i < 1500; ++i) {
    TypeText(std::string(1, static_cast<char>('a' + i % 26)));
    Press(i % 3 ? key::Left : key::Home);
  }
  EXPECT_EQ(ed->UndoSteps(), 1500u);
  std::string full = ed->Text();
  for (int i = 0; i < 1500; ++i) Press(key::AltU);
  EXPECT_EQ(ed->Text(), "start");
  EXPECT_FALSE(app->CommandEnabled(cmUndoStep));
  for (int i = 0; i < 1500; ++i) Press(key::AltR);
  EXPECT_EQ(ed->Text(), full);
}

// Random keys, Ctrl-U among them: undoing every step gives the text as it
// was loaded, and redoing them all the text as it was left.
TEST_F(HistoryTest, RandomEditsAllUndoneAndRedone) {
  const uint16_t moves[] = {key::Left, key::Right, key::Up, key::Down, key::Home, key::End, key::CtrlRight};
  const uint16_t edits[] = {'a', 'b', ' ', '\t', key::Enter, key::Backspace, key::Del, key::Ctrl('t'),
                            key::Ctrl('y'), key::Ctrl('u')};
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    srand(seed);
    const std::string original = "first line\r\n\tsecond\r\nthird and last";
    SetText(original);
    ed->AutoIndent = seed % 2;
    std::vector<std::string> states;
    for (int step = 0; step < 800; ++step) {
      if (rand() % 3 == 0)
        Press(moves[rand() % std::size(moves)], rand() % 4 == 0 ? plat::kShiftLeft : 0);
      else
        Press(edits[rand() % std::size(edits)]);
      if (rand() % 50 == 0) {  // some undo and redo along the way
        int n = rand() % 4;
        std::string before = ed->Text();
        for (int k = 0; k < n; ++k) Press(key::AltU);
        for (int k = 0; k < n; ++k) Press(key::AltR);
        ASSERT_EQ(ed->Text(), before) << "step " << step;
      }
      ExpectBookkeeping(ed);
    }
    std::string last = ed->Text();
    size_t steps = ed->UndoSteps();
    for (size_t k = 0; k < steps; ++k) {
      Press(key::AltU);
      ExpectBookkeeping(ed);
    }
    EXPECT_EQ(ed->Text(), original);
    for (size_t k = 0; k < steps; ++k) Press(key::AltR);
    EXPECT_EQ(ed->Text(), last);
  }
}

TEST_F(HistoryTest, TheClipboardKeepsNoHistory) {
  EditWindow* clipWin = OpenWindow("");
  FileEditor* clip = clipWin->editor;
  Clipboard = clip;
  clip->UndoEnabled = false;
  clipWin->Hide();
  win->Select();
  SetText("copy me");
  PressAll({key::End}, plat::kShiftLeft);
  Press(0x0400);  // Ctrl-Ins
  EXPECT_EQ(clip->Text(), "copy me");
  EXPECT_EQ(clip->UndoSteps(), 0u);
}

struct FindCase {
  const char* name;
  uint32_t cursor;
  uint16_t flags;
  int found;  // where the selection starts, -1: not found
};

TEST_F(HistoryTest, SearchBackwardsAndRoundTheText) {
  // offsets:   0   4   8   12  16
  SetText("one two one two one");
  const FindCase cases[] = {
      {"forward, as designed", 5, 0, 8},
      {"forward at the end", 17, 0, -1},
      {"forward wraps to the start", 17, efWrapAround, 0},
      {"backwards from the cursor", 11, efBackwards, 8},
      {"backwards finds the one the cursor is in", 10, efBackwards, 8},
      {"backwards from an occurrence's start", 8, efBackwards, 0},
      {"backwards at the start", 0, efBackwards, -1},
      {"backwards wraps to the end", 0, efBackwards | efWrapAround, 16},
      {"forward wrapping finds only what starts before the cursor", 1, efWrapAround, 8},
      {"backwards, whole words", 19, efBackwards | efWholeWordsOnly, 16},
      {"backwards, case", 19, efBackwards | efCaseSensitive, 16},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.name);
    ed->SetSelection(c.cursor, c.cursor, false);
    bool found = ed->Search("one", c.flags);
    EXPECT_EQ(found ? static_cast<int>(ed->SelectionStart) : -1, c.found);
    if (found) {
      EXPECT_EQ(ed->SelectionEnd, ed->SelectionStart + 3);
    } else {
      EXPECT_EQ(ed->CursorOffset, c.cursor);
    }
  }
  // Search again backwards goes on to the one before the found one.
  ed->SetSelection(19, 19, false);
  FindText = "one";
  SearchFlags = efBackwards;
  std::vector<uint32_t> seen;
  for (int i = 0; i < 3; ++i) {
    Command(cmSearchAgain);
    seen.push_back(ed->SelectionStart);
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{16, 8, 0}));
  Command(cmSearchAgain);
  EXPECT_EQ(Codes(), (std::vector<int>{edSearchFailed}));
  EXPECT_EQ(ed->SelectionStart, 0u);
}

struct ReplaceCase {
  const char* name;
  uint32_t cursor;
  uint16_t flags;
  const char* after;
};

TEST_F(HistoryTest, ReplaceAllBackwardsAndRoundTheTextIsOneStepAndEnds) {
  const ReplaceCase cases[] = {
      {"forward from the cursor", 4, 0, "a-a aa-aa aa-aa"},
      {"forward round the text", 4, efWrapAround, "aa-aa aa-aa aa-aa"},
      {"backwards from the cursor", 4, efBackwards, "aa-aa a-a a-a"},
      {"backwards from after an occurrence", 5, efBackwards, "aa-aa aa-a a-a"},
      {"backwards round the text", 4, efBackwards | efWrapAround, "aa-aa aa-aa aa-aa"},
      {"backwards from inside an occurrence", 2, efBackwards | efWrapAround, "aa-aa aa-aa aa-aa"},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetText("a-a a-a a-a");
    ed->SetSelection(c.cursor, c.cursor, false);
    FindText = "a";
    ReplaceText = "aa";  // holds what it replaces: never searched again
    SearchFlags = static_cast<uint16_t>(c.flags | efDoReplace | efReplaceAll);
    calls.clear();
    Command(cmSearchAgain);
    EXPECT_EQ(ed->Text(), c.after);
    EXPECT_TRUE(calls.empty());  // the end of the run is silent
    EXPECT_EQ(ed->UndoSteps(), 1u);
    Press(key::AltU);
    EXPECT_EQ(ed->Text(), "a-a a-a a-a");
    Press(key::AltR);
    EXPECT_EQ(ed->Text(), c.after);
  }
  // Backwards, each replacement touches the one before it: still one step, undone whole.
  SetText("xxx");
  ed->SetSelection(3, 3, false);
  FindText = "x";
  ReplaceText = "yy";
  SearchFlags = efDoReplace | efReplaceAll | efBackwards;
  Command(cmSearchAgain);
  EXPECT_EQ(ed->Text(), "yyyyyy");
  Press(key::AltU);
  EXPECT_EQ(ed->Text(), "xxx");
  // With the prompt: No skips one, Yes replaces, and the run is still one step.
  SetText("x x x");
  FindText = "x";
  ReplaceText = "y";
  SearchFlags = efDoReplace | efReplaceAll | efPromptOnReplace | efBackwards;
  ed->SetSelection(5, 5, false);
  answers = {cmYes, cmNo, cmYes};
  Command(cmSearchAgain);
  EXPECT_EQ(ed->Text(), "y x y");
  EXPECT_EQ(ed->UndoSteps(), 1u);
}

// Letters matched whatever their case may differ in length from the text
// typed: replacing them, backwards or round the text, takes each whole.
TEST_F(HistoryTest, ReplaceAllOfLettersOfAnyCaseBothWays) {
  for (uint16_t flags : {uint16_t(0), uint16_t(efBackwards), uint16_t(efWrapAround), uint16_t(efBackwards | efWrapAround)}) {
    SCOPED_TRACE(flags);
    SetText("K\u00f6ln, k\u00f6ln, K\u00d6LN, \u212a\u00f6ln.");
    ed->SetSelection(flags & efBackwards ? ed->TextLength : 0, flags & efBackwards ? ed->TextLength : 0, false);
    FindText = "K\u00d6LN";
    ReplaceText = "Bonn";
    SearchFlags = static_cast<uint16_t>(flags | efDoReplace | efReplaceAll);
    Command(cmSearchAgain);
    EXPECT_EQ(ed->Text(), "Bonn, Bonn, Bonn, Bonn.");
  }
  SetText("x K\u00f6ln y K\u00f6ln");
  ed->SetSelection(0, 0, false);
  EXPECT_TRUE(ed->Search("K\u00d6LN", efBackwards | efWrapAround));
  EXPECT_EQ(ed->SelectionStart, 10u) << "round the text backwards: the last one";
  EXPECT_EQ(ed->SelectionEnd, 15u);
}

TEST_F(HistoryTest, GoToLineTakesALineAndAColumn) {
  SetText("one\r\n\ttwo\r\nthree\r\nfour");
  std::string typed;
  EditorDialogHook = [&](int code, void* info) -> uint16_t {
    calls.push_back({code, ""});
    if (code == edGoToLine) *static_cast<std::string*>(info) = typed;
    return cmOK;
  };
  struct Case {
    const char* typed;
    int line, column;  // -1: refused as not a line number
  } cases[] = {
      {"3", 2, 0},        {" 2 ", 1, 0},   {"2,9", 1, 8},  {"3:2", 2, 1}, {"1 3", 0, 2},
      {"99", 3, 0},       {"4,99", 3, 4},  {"0", -1, 0},   {"-2", -1, 0}, {"x", -1, 0},
      {"2,x", -1, 0},     {"1,2,3", -1, 0}, {"2,0", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ed->SetSelection(1, 1, false);
    calls.clear();
    typed = c.typed;
    Press(0x0C1F);  // Ctrl-_
    if (c.line < 0) {
      EXPECT_EQ(Codes(), (std::vector<int>{edGoToLine, edBadLineNumber}));
      EXPECT_EQ(ed->CursorOffset, 1u);
    } else {
      EXPECT_EQ(Codes(), (std::vector<int>{edGoToLine}));
      EXPECT_EQ(ed->CursorLine, c.line);
      EXPECT_EQ(ed->CursorColumn, c.column);
      EXPECT_FALSE(ed->HasSelection());
    }
  }
  typed = "";
  ed->SetSelection(1, 1, false);
  Press(key::AltL);  // the other key; nothing typed does nothing
  EXPECT_EQ(ed->CursorOffset, 1u);
}

TEST_F(HistoryTest, GoToLineFarDownScrollsTheLineIntoView) {
  std::string text;
  for (int i = 1; i <= 500; ++i) text += "line " + std::to_string(i) + "\r\n";
  SetText(text);
  EditorDialogHook = [](int code, void* info) -> uint16_t {
    if (code == edGoToLine) *static_cast<std::string*>(info) = "400";
    return cmOK;
  };
  Command(cmGoToLine);
  EXPECT_EQ(ed->CursorLine, 399);
  EXPECT_TRUE(ed->CursorVisible());
}

// A paste: every pasted key that has come goes in at once, verbatim.
void Paste(Application* app, plat::Machine& machine, const std::u32string& text) {
  for (size_t i = 1; i < text.size(); ++i) {
    plat::KeyEvent k{static_cast<uint16_t>(text[i] < 0x80 ? text[i] : '?'), 0, text[i] < 0x20 ? U'\0' : text[i]};
    k.pasted = true;
    machine.keyboard.Push(k);
  }
  machine.keyboard.Push(key::Right);  // a key after the paste is a key again
  Event e;
  e.what = evKeyDown;
  e.keyCode = static_cast<uint16_t>(text[0] < 0x80 ? text[0] : '?');
  e.text = text[0] < 0x20 ? U'\0' : text[0];
  e.pasted = true;
  app->HandleEvent(e);
}

TEST_F(HistoryTest, APasteGoesInVerbatimAsOneStep) {
  SetText("\t  x\r\nend");
  ed->SetSelection(4, 4, false);  // after "\t  x"
  ed->AutoIndent = true;
  Paste(app, machine, U"\rif (a)\r\n    b;\r\tc\x01 \u00e9\u20ac");
  EXPECT_EQ(ed->Text(), "\t  x\r\nif (a)\r\n    b;\r\n\tc\x01 \xc3\xa9\xe2\x82\xac\r\nend");
  EXPECT_EQ(ed->UndoSteps(), 1u);
  EXPECT_EQ(machine.keyboard.Peek()->word, key::Right);  // left for the next event
  Press(key::AltU);
  EXPECT_EQ(ed->Text(), "\t  x\r\nend");
  // Pasted Ctrl letters are text, not commands; a CP437 text takes what CP437 has.
  SetText("\xb0 dos\r\n");
  machine.keyboard.Clear();
  Paste(app, machine, U"\x19y\u00e9\u20ac");
  EXPECT_EQ(ed->Text(), "\x19y\x82?\xb0 dos\r\n");
}

}  // namespace
}  // namespace peltro
