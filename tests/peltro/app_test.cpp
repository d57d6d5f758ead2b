#include <gtest/gtest.h>

#include "framework/support/driver.h"
#include "peltro/editor_app.h"
#include "support/temp_cwd.h"

namespace peltro {
namespace {

using namespace testing;
namespace key = plat::key;

class AppTest : public ::testing::Test {
 protected:
  TempCwd cwd;
  plat::Machine m;
  std::unique_ptr<EditorApplication> app;
  std::unique_ptr<Script> script;

  void SetUp() override {
    ResetEditorState();
    app = std::make_unique<EditorApplication>(1u << 20);
    script = std::make_unique<Script>(*app);
  }
  void TearDown() override {
    script.reset();
    app.reset();
    ResetEditorState();
  }
  std::vector<EditWindow*> Windows() const {
    std::vector<EditWindow*> v;
    for (View* c : app->desktop->Children())
      if (auto* w = dynamic_cast<EditWindow*>(c); w && w != app->clipWindow) v.push_back(w);
    return v;
  }
  EditWindow* Active() const { return dynamic_cast<EditWindow*>(app->desktop->current); }
};

TEST_F(AppTest, MenuBarAndStatusLineAreAsTabled) {
  cwd.Write("A.TXT", "a");
  app->Start({"A.TXT"});
  EXPECT_EQ(Row(0).substr(0, 60), "  File  Edit  Search  Windows       About Tessvaldrine Edit ");
  EXPECT_EQ(Row(24).substr(0, 63), " F2 Save  F3 Open  Alt-F3 Close  F5 Zoom  F6 Next  F10 Menu  ES");
  EXPECT_NE(Row(24).find("ESC Exit"), std::string::npos);
  // The File menu with its key texts.
  Keys({key::AltF});
  script->Then([&] {
    int r = RowOf("Open...");
    ASSERT_GT(r, 0);
    EXPECT_NE(Row(r).find("F3"), std::string::npos);
    EXPECT_NE(Row(RowOf("Exit")).find("Alt-X"), std::string::npos);
    EXPECT_NE(RowOf("Change dir..."), -1);
    Keys({key::Esc});
  });
  app->Run();
}

TEST_F(AppTest, WithoutArgumentsTheOpenDialogComesFirstAndCancelLeavesAnEmptyDesktop) {
  script->Then([&] {
    EXPECT_TRUE(ScreenHas(" Open file "));
    EXPECT_TRUE(ScreenHas("*.*"));
    Keys({key::Esc});
  });
  app->Start({});
  EXPECT_TRUE(Windows().empty());
  ASSERT_NE(app->clipWindow, nullptr);
  EXPECT_FALSE(app->clipWindow->GetState(sfVisible));
  EXPECT_EQ(Clipboard, app->clipWindow->editor);
  EXPECT_FALSE(Clipboard->UndoEnabled);
  EXPECT_FALSE(app->CommandEnabled(cmSave));
}

TEST_F(AppTest, TwoFilesOpenFullSizeAndCascadeOnTheFirstEvent) {
  cwd.Write("ONE.TXT", "one");
  cwd.Write("TWO.TXT", "two");
  app->Start({"ONE.TXT", "TWO.TXT"});
  auto wins = Windows();
  ASSERT_EQ(wins.size(), 2u);
  EXPECT_EQ(wins[0]->GetBounds(), app->desktop->GetExtent());
  EXPECT_EQ(wins[1]->GetBounds(), app->desktop->GetExtent());
  EXPECT_EQ(wins[1]->GetTitle(80), cwd.Path("TWO.TXT"));
  EXPECT_TRUE(app->CommandEnabled(cmSave));  // the active editor enabled what applies
  Keys({key::Right});
  script->Then([&] {
    EXPECT_EQ(wins[0]->GetBounds(), Rect(0, 0, 80, 23));
    EXPECT_EQ(wins[1]->GetBounds(), Rect(1, 1, 80, 23));
    app->PutEvent(Event::Command(cmTile));
  });
  script->Then([&] {
    EXPECT_EQ(wins[1]->GetBounds(), Rect(0, 0, 40, 23));
    EXPECT_EQ(wins[0]->GetBounds(), Rect(40, 0, 80, 23));
  });
  app->Run();
}

TEST_F(AppTest, MissingFileOpensEmptyAndIsCreatedByTheFirstSave) {
  app->Start({"NEW.TXT"});
  ASSERT_EQ(Windows().size(), 1u);
  EXPECT_EQ(Active()->editor->TextLength, 0);
  EXPECT_TRUE(ScreenHas(" " + cwd.Path("NEW.TXT") + " ")) << Row(1);
  Type("hello");
  Keys({key::F2});
  script->Then([&] { EXPECT_EQ(cwd.Read("NEW.TXT"), "hello"); });
  app->Run();
}

TEST_F(AppTest, AnAsteriskArgumentShowsTheOpenDialogWithThePattern) {
  cwd.Write("X.PAS", "program");
  cwd.Write("Y.TXT", "text");
  script->Then([&] {
    EXPECT_TRUE(ScreenHas(" Open file "));
    EXPECT_TRUE(ScreenHas("*.PAS"));
    EXPECT_TRUE(ScreenHas("X.PAS"));
    EXPECT_FALSE(ScreenHas("Y.TXT"));
    Keys({key::Tab, key::Enter});  // into the list, then Open on its first entry
  });
  app->Start({"*.PAS"});
  ASSERT_EQ(Windows().size(), 1u);
  EXPECT_EQ(Active()->editor->Text(), "program");
}

TEST_F(AppTest, QuitAsksAboutModifiedTextsWithTheFullPath) {
  cwd.Write("NOTES.TXT", "notes");
  app->Start({"NOTES.TXT"});
  Type("x");
  Keys({key::AltX});
  script->Then([&] {
    EXPECT_TRUE(ScreenHas(cwd.Path("NOTES.TXT")));
    EXPECT_TRUE(ScreenHas("been modified. Save?"));
    Keys({key::Esc});  // Cancel: the program goes on
  });
  script->Then([&] {
    EXPECT_EQ(app->endState, 0);
    Keys({key::Esc});  // Esc quits as well
  });
  script->Then([&] { Keys({'n'}); });
  app->Run();
  EXPECT_EQ(app->endState, cmQuit);
  EXPECT_FALSE(app->Aborted());
  EXPECT_EQ(cwd.Read("NOTES.TXT"), "notes");
}

TEST_F(AppTest, QuitWithYesSavesAndAnUntitledTextAsksForAName) {
  app->Start({"KEEP.TXT"});
  Type("kept");
  script->Then([&] { app->PutEvent(Event::Command(cmNew)); });
  script->Then([&] {
    Type("loose");
    Keys({key::AltX});
  });
  script->Then([&] {
    EXPECT_TRUE(ScreenHas("been modified. Save?"));
    Keys({'y'});
  });
  script->Then([&] {
    EXPECT_TRUE(ScreenHas("Save untitled file?"));
    Keys({'y'});  // Save As follows
  });
  script->Then([&] {
    EXPECT_TRUE(ScreenHas(" Save file as "));
    Type("LOOSE");
    Keys({key::Enter});
  });
  app->Run();
  EXPECT_EQ(app->endState, cmQuit);
  EXPECT_EQ(cwd.Read("LOOSE"), "loose");
  EXPECT_EQ(cwd.Read("KEEP.TXT"), "kept");
}

TEST_F(AppTest, ClipboardWindowHidesOnCloseAndComesBack) {
  app->Start({"A.TXT"});
  Type("cut me");
  Keys({key::Home});
  Keys({key::End}, plat::kShiftLeft);
  Keys({0x0700});  // Shift-Del
  app->PutEvent(Event::Command(cmShowClipboard));
  script->Then([&] {
    EXPECT_EQ(Active(), app->clipWindow);
    EXPECT_TRUE(ScreenHas(" Clipboard "));
    EXPECT_TRUE(ScreenHas("cut me"));
    Keys({static_cast<uint16_t>(key::AltF1 + (2 << 8))});
  });
  script->Then([&] {
    EXPECT_FALSE(app->clipWindow->GetState(sfVisible));
    app->PutEvent(Event::Command(cmShowClipboard));
  });
  script->Then([&] {
    EXPECT_TRUE(app->clipWindow->GetState(sfVisible));
    EXPECT_EQ(app->clipWindow->editor->Text(), "cut me");
  });
  app->Run();
}

TEST_F(AppTest, FindDialogFindsTheText) {
  cwd.Write("F.TXT", "alpha beta gamma");
  app->Start({"F.TXT"});
  Keys({key::AltS, 'f'});
  script->Then([&] {
    EXPECT_TRUE(ScreenHas(" Find "));
    EXPECT_TRUE(ScreenHas("Text to find"));
    EXPECT_TRUE(ScreenHas("[ ] Case sensitive"));
    Type("gamma");
    Keys({key::Enter});
  });
  script->Then([&] {
    EXPECT_EQ(Active()->editor->Selected(), "gamma");
    EXPECT_EQ(FindText, "gamma");
    Keys({key::Ctrl('l')});  // again: not found
  });
  script->Then([&] {
    EXPECT_TRUE(ScreenHas("Search string not found."));
    Keys({key::Enter});
  });
  app->Run();
}

TEST_F(AppTest, ReplaceDialogReplacesAllWithoutPrompting) {
  cwd.Write("R.TXT", "one two one two one");
  app->Start({"R.TXT"});
  Keys({key::AltS, 'r'});
  script->Then([&] {
    EXPECT_TRUE(ScreenHas(" Replace "));
    EXPECT_TRUE(ScreenHas("[X] Prompt on replace"));  // the flags start with prompting on
    Type("one");
    Keys({key::AltN});
    Type("1");
    Keys({key::AltP, key::AltR, key::Enter});
  });
  script->Then([&] {
    EXPECT_EQ(Active()->editor->Text(), "1 two 1 two 1");
    EXPECT_EQ(FindText, "one");
    EXPECT_EQ(ReplaceText, "1");
    EXPECT_EQ(SearchFlags, efReplaceAll | efDoReplace | efBackupFiles);
    EXPECT_FALSE(ScreenHas("Search string not found."));  // the run ends silently
  });
  app->Run();
}

TEST_F(AppTest, ReplacePromptMovesAwayFromACursorOnTheTopRows) {
  app->Start({"R.TXT"});
  // The box's last row is screen row 8; a cursor on rows up to 10 sends it down.
  EXPECT_EQ(app->ReplacePromptRect({5, 10}), Rect(20, 14, 60, 21));
  EXPECT_EQ(app->ReplacePromptRect({5, 11}), Rect(20, 1, 60, 8));
  // Through the editor: the found text is on the first row.
  std::string text = "find\r\n";
  Active()->editor->InsertText(text, false);
  Keys({key::CtrlPgUp});
  script->Then([&] {
    FindText = "find";
    ReplaceText = "done";
    SearchFlags = efDoReplace | efPromptOnReplace;
    app->PutEvent(Event::Command(cmSearchAgain));
  });
  script->Then([&] {
    EXPECT_EQ(RowOf("Replace this occurence?"), 17);  // box at screen rows 15..21
    Keys({'y'});
  });
  script->Then([&] { EXPECT_EQ(Active()->editor->Text(), "done\r\n"); });
  app->Run();
}

TEST_F(AppTest, DosShellKeepsEveryWindowsText) {
  app->Start({"S.TXT"});
  Type("unsaved");
  bool suspended = false;
  app->onSuspend = [&] { suspended = true; };
  app->runShell = [&] { EXPECT_TRUE(suspended); };
  Keys({key::AltF, 'd'});
  script->Then([&] {
    EXPECT_TRUE(suspended);
    EXPECT_EQ(Active()->editor->Text(), "unsaved");
    EXPECT_TRUE(Active()->editor->Modified);
    EXPECT_TRUE(ScreenHas("unsaved"));  // redrawn
    EXPECT_EQ(m.screen.Get(Active()->editor->Indicator->MakeGlobal({0, 0}).y,
                           Active()->editor->Indicator->MakeGlobal({0, 0}).x).ch, 15);
  });
  app->Run();
}

TEST_F(AppTest, AboutBox) {
  app->Start({"A.TXT"});
  Keys({key::AltA, key::Enter});
  script->Then([&] {
    EXPECT_TRUE(ScreenHas(" About "));
    EXPECT_TRUE(ScreenHas("Tessvaldrine Edit V1.0"));
    Keys({key::Enter});
  });
  script->Then([&] { EXPECT_FALSE(ScreenHas("Tessvaldrine Edit V1.0")); });
  app->Run();
}

}  // namespace
}  // namespace peltro

namespace peltro {
namespace {

TEST_F(AppTest, TheDesktopFollowsTheScreensSize) {
  cwd.Write("A.TXT", "a\n");
  app->Start({"A.TXT"});
  EditWindow* w = Windows().at(0);
  for (auto [rows, cols] : {std::pair{40, 120}, std::pair{24, 80}, std::pair{30, 100}}) {
    SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
    m.screen.Resize(rows, cols);
    script->Then([] {});
    app->Run();
    EXPECT_EQ(app->size, (Point{cols, rows}));
    EXPECT_EQ(app->desktop->GetBounds(), Rect(0, 1, cols, rows - 1));
    EXPECT_EQ(w->GetBounds(), app->desktop->GetExtent());  // a window that filled the desktop fills it still
    EXPECT_NE(Row(rows - 1).find("F2 Save"), std::string::npos) << Row(rows - 1);
    EXPECT_NE(Row(0).find("File  Edit"), std::string::npos);
    EXPECT_NE(Row(1).find("A.TXT"), std::string::npos) << Row(1);
    EXPECT_EQ(static_cast<int>(Row(1).size()), cols);
  }
}

TEST_F(AppTest, TheWheelScrollsTheWindowUnderThePointer) {
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += "line " + std::to_string(i) + "\n";
  cwd.Write("ONE.TXT", lines);
  cwd.Write("TWO.TXT", lines);
  app->Start({"ONE.TXT", "TWO.TXT"});
  Keys({key::AltW});
  Type("t");  // tiled side by side
  script->Then([] {});
  app->Run();
  auto wins = Windows();
  ASSERT_EQ(wins.size(), 2u);
  EditWindow* active = Active();
  EditWindow* other = wins[0] == active ? wins[1] : wins[0];
  ASSERT_NE(active, other);
  Point inOther = other->editor->MakeGlobal({2, 2});
  m.mouse.Wheel(1, inOther.x + 1, inOther.y + 1);
  m.mouse.Wheel(1, inOther.x + 1, inOther.y + 1);
  Point onFrame = other->MakeGlobal({0, 3});
  m.mouse.Wheel(-1, onFrame.x + 1, onFrame.y + 1);  // over its frame it scrolls too
  script->Then([] {});
  app->Run();
  EXPECT_EQ(other->editor->ScrollLine, 3);
  EXPECT_EQ(other->editor->CursorLine, 0);  // the cursor stays where it was
  EXPECT_EQ(active->editor->ScrollLine, 0);
  EXPECT_EQ(Active(), active);  // the wheel selects nothing
  EXPECT_EQ(other->editor->VScrollBar->value, 3);
}

}  // namespace
}  // namespace peltro

namespace peltro {
namespace {

// Characters typed into a dialog as the terminal gives them.
void TypeUnicode(std::u32string_view s) {
  for (char32_t c : s) plat::M().keyboard.Push(plat::KeyEvent{'?', 0, c});
}

TEST_F(AppTest, DialogsTakeAnyCharacterAndReplaceWritesItInTheTextsKind) {
  cwd.Write("PRICES.TXT", "5 EUR, 7 EUR\n");
  cwd.Write("DOS.TXT", "5 EUR\r\n\x82t\x82\r\n");  // CP437: not UTF-8
  app->Start({"PRICES.TXT"});
  Keys({key::AltS, 'r'});
  script->Then([&] {
    Type("EUR");
    Keys({key::AltN});
    TypeUnicode(U"\u20ac\u00e9");
    Keys({key::Left, key::Backspace, key::Right});  // whole characters: € goes, é stays
    TypeUnicode(U"\u20ac");
    Keys({key::AltP, key::AltR, key::Enter});
  });
  script->Then([&] {
    EXPECT_EQ(ReplaceText, "\u00e9\u20ac");
    EXPECT_EQ(Active()->editor->Text(), "5 \u00e9\u20ac, 7 \u00e9\u20ac\n");
    EXPECT_TRUE(ScreenHas("5 \x82?, 7 \x82?"));  // the screen's CP437 view: é is 0x82, € has none
  });
  app->Run();
  EXPECT_NE(m.screen.RowUtf8(2).find("5 \u00e9\u20ac, 7 \u00e9\u20ac"), std::string::npos) << m.screen.RowUtf8(2);
  // In a CP437 text the same replace writes CP437 bytes, and a character it lacks is refused.
  app->OpenEditor("DOS.TXT", true);
  ReplaceText = "\u00e9";
  FindText = "EUR";
  SearchFlags = efReplaceAll | efDoReplace;
  Active()->editor->DoSearchReplace();
  EXPECT_EQ(Active()->editor->Text(), "5 \x82\r\n\x82t\x82\r\n");
}

// The menus name the editor's keys; undo of many steps, redo and go to line
// have items there; the Find dialog searches backwards and round the text.
TEST_F(AppTest, MenusNameTheKeysOfUndoRedoSearchAndGoToLine) {
  cwd.Write("K.TXT", "one\ntwo one\nthree one\n");
  app->Start({"K.TXT"});
  Keys({key::AltE});
  script->Then([&] {
    const std::pair<const char*, const char*> items[] = {
        {"Undo ", "Ctrl-U"}, {"Undo earlier", "Alt-U"}, {"Redo", "Alt-R"}};
    for (auto [item, keys] : items) {
      int r = RowOf(item);
      ASSERT_GT(r, 0) << item;
      EXPECT_NE(Row(r).find(keys), std::string::npos) << Row(r);
    }
    EXPECT_FALSE(app->CommandEnabled(cmUndoStep));  // nothing done yet
    Keys({key::Esc, key::AltS});
  });
  script->Then([&] {
    const std::pair<const char*, const char*> items[] = {
        {"Find...", "Ctrl-Q F"}, {"Replace...", "Ctrl-Q A"}, {"Search again", "Ctrl-L"}, {"Go to line...", "Ctrl-_"}};
    for (auto [item, keys] : items) {
      int r = RowOf(item);
      ASSERT_GT(r, 0) << item;
      EXPECT_NE(Row(r).find(keys), std::string::npos) << Row(r);
    }
    Keys({'g'});
  });
  script->Then([&] {
    EXPECT_TRUE(ScreenHas(" Go to line "));
    Type("3,7");
    Keys({key::Enter});
  });
  script->Then([&] {
    FileEditor* ed = Active()->editor;
    EXPECT_EQ(ed->CursorLine, 2);
    EXPECT_EQ(ed->CursorColumn, 6);
    Keys({key::Ctrl('q'), 'f'});
  });
  script->Then([&] {
    EXPECT_TRUE(ScreenHas("[ ] Search backwards"));
    EXPECT_TRUE(ScreenHas("[ ] Wrap around"));
    Type("one");
    Keys({key::AltB, key::Enter});
  });
  script->Then([&] {
    FileEditor* ed = Active()->editor;
    EXPECT_EQ(ed->SelectionStart, 8u);  // the "one" on line 2, before the cursor
    EXPECT_EQ(SearchFlags & (efBackwards | efWrapAround), efBackwards);
    Keys({key::Ctrl('l'), key::Ctrl('l')});  // on to the first, then nothing is left
  });
  script->Then([&] {
    EXPECT_TRUE(ScreenHas("Search string not found."));
    Keys({key::Enter, key::Ctrl('q'), 'f'});
  });
  script->Then([&] {
    EXPECT_TRUE(ScreenHas("[X] Search backwards"));
    Keys({key::AltA, key::Enter});  // wrap around: on from the end
  });
  script->Then([&] {
    EXPECT_EQ(Active()->editor->SelectionStart, 18u);
    EXPECT_EQ(SearchFlags & (efBackwards | efWrapAround | efBackupFiles), efBackwards | efWrapAround | efBackupFiles);
    Keys({key::AltS, 'g'});
  });
  script->Then([&] {
    Type("x");
    Keys({key::Enter});
  });
  script->Then([&] {
    EXPECT_TRUE(ScreenHas("Invalid line or column number."));
    Keys({key::Enter});
  });
  app->Run();
}

TEST_F(AppTest, TheReplaceDialogKeepsItsBoxesApartFromTheFlags) {
  cwd.Write("B.TXT", "ab ab ab");
  app->Start({"B.TXT"});
  Active()->editor->SetSelection(5, 5, false);
  Keys({key::AltS, 'r'});
  script->Then([&] {
    EXPECT_TRUE(ScreenHas("[X] Prompt on replace"));
    EXPECT_TRUE(ScreenHas("[ ] Wrap around"));
    Type("ab");
    Keys({key::AltN});
    Type("X");
    Keys({key::AltP, key::AltR, key::AltB, key::Enter});  // all, no prompt, backwards
  });
  script->Then([&] {
    EXPECT_EQ(Active()->editor->Text(), "X X ab");
    EXPECT_EQ(SearchFlags, efReplaceAll | efDoReplace | efBackwards | efBackupFiles);
    Keys({key::AltU});  // one step
  });
  script->Then([&] { EXPECT_EQ(Active()->editor->Text(), "ab ab ab"); });
  app->Run();
}

}  // namespace
}  // namespace peltro
