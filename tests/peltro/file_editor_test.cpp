#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/editor_fixture.h"

namespace peltro {
namespace {

using namespace testing;
namespace key = plat::key;
namespace fs = std::filesystem;

class FileEditorTest : public EditorFixture {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/peltro_fe_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    EditorFixture::SetUp();
  }
  void TearDown() override {
    EditorFixture::TearDown();
    fs::remove_all(dir);
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  void Write(const std::string& name, const std::string& data) const {
    std::ofstream(Path(name), std::ios::binary) << data;
  }
  std::string Read(const std::string& name) const {
    std::ifstream f(Path(name), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  bool Exists(const std::string& name) const { return fs::exists(Path(name)); }
};

TEST_F(FileEditorTest, LoadsPastSixtyFourKilobytesAndRefusesWhatMemoryCannotHold) {
  Write("BIG.TXT", std::string(65521, 'a'));
  EditWindow* w = OpenWindow(Path("BIG.TXT"));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->editor->TextLength, 65521u);
  EXPECT_EQ(w->editor->StorageSize, 65536u);
  EXPECT_FALSE(w->editor->Modified);
  EXPECT_TRUE(calls.empty());
  // An area that may not grow that far: the window does not open, and the user is told.
  delete app;
  app = nullptr;
  Start(4096, 4096);
  calls.clear();
  EXPECT_EQ(OpenWindow(Path("BIG.TXT")), nullptr);
  EXPECT_EQ(Codes(), std::vector<int>{edOutOfMemory});
}

TEST_F(FileEditorTest, BufferGrowsAndShrinksIn4096ByteSteps) {
  const std::pair<uint32_t, uint32_t> steps[] = {{0, 0},         {1, 4096},          {4096, 4096},
                                                {4097, 8192},   {61441, 65536},     {65537, 69632},
                                                {20000000, 20000768}};
  for (auto [n, size] : steps) EXPECT_EQ(FileEditor::BufferSizeFor(n), size) << n;
  // Text plus undo stash decide the size.
  SetText(std::string(8191, 'x'));
  EXPECT_EQ(ed->StorageSize, 8192u);
  Press(key::CtrlPgDn);
  TypeText("y");
  EXPECT_EQ(ed->StorageSize, 8192u);
  Press(key::Home);
  Press(key::Del);  // the deleted byte stays in the stash: 8192 in all
  EXPECT_EQ(ed->TextLength, 8191u);
  EXPECT_EQ(ed->UndoDeletedCount, 1u);
  EXPECT_EQ(ed->StorageSize, 8192u);
  TypeText("z");  // text 8192 + stash 1
  EXPECT_EQ(ed->StorageSize, 12288u);
  Press(key::Right);  // the move gives up the stash
  EXPECT_EQ(ed->StorageSize, 8192u);
  Press(key::Ctrl('y'));
  EXPECT_EQ(ed->TextLength, 0u);
  TypeText("a");
  Press(key::Left);
  EXPECT_EQ(ed->StorageSize, 4096u);
  EXPECT_EQ(area->Top(), EditBufferArea::ParagraphsFor(4096));
}

// The area grows when a text outgrows it; every window's buffer moves with it.
TEST_F(FileEditorTest, TheAreaGrowsAndEveryTextMovesWithIt) {
  delete app;
  app = nullptr;
  Start(16);
  EditWindow* other = OpenWindow("");
  ASSERT_NE(other, nullptr);
  SetText("second window", other->editor);
  SetText(std::string(100000, 'a'));  // the first buffer grows under the second
  EXPECT_GE(area->Paragraphs(), EditBufferArea::ParagraphsFor(102400) + EditBufferArea::ParagraphsFor(4096));
  EXPECT_EQ(other->editor->Text(), "second window");
  other->Select();
  TypeText(">");
  EXPECT_EQ(other->editor->Text(), ">second window");
  win->Select();
  TypeText("b");
  EXPECT_EQ(ed->TextLength, 100001u);
  EXPECT_EQ(ed->Text().substr(0, 2), "ba");
  delete app;  // the first window's buffer goes; the second slides down intact
  app = nullptr;
}

TEST_F(FileEditorTest, SaveMakesBackupsByTheRules) {
  struct Case {
    const char* name;
    const char* backup;  // nullptr: none is left
  } cases[] = {
      {"NOTES.TXT", "NOTES.BAK"},
      {"README", "README.BAK"},
      {"OLD.BAK", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.name, "before\r\n");
    if (c.backup) Write(c.backup, "an older backup");
    EditWindow* w = OpenWindow(Path(c.name));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->editor->Text(), "before\r\n");
    w->Select();
    TypeText("new ");
    Command(cmSave);
    EXPECT_EQ(Read(c.name), "new before\r\n");
    EXPECT_FALSE(w->editor->Modified);
    if (c.backup) {
      EXPECT_EQ(Read(c.backup), "before\r\n");
    }
    w->Close();
    app->FlushDeleted();
  }
  EXPECT_TRUE(calls.empty());
  // The first save of a new file makes no backup and reports nothing.
  EditWindow* w = OpenWindow(Path("FRESH.TXT"));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->GetTitle(80), Path("FRESH.TXT"));
  TypeText("hi");
  Command(cmSave);
  EXPECT_EQ(Read("FRESH.TXT"), "hi");
  EXPECT_FALSE(Exists("FRESH.BAK"));
  EXPECT_TRUE(calls.empty());
}

TEST_F(FileEditorTest, FailedCreateKeepsTheTextModified) {
  EditWindow* w = OpenWindow(Path("NODIR/X.TXT"));
  ASSERT_NE(w, nullptr);
  TypeText("data");
  Command(cmSave);
  ASSERT_EQ(Codes(), std::vector<int>{edCreateError});
  EXPECT_EQ(calls[0].info, Path("NODIR/X.TXT"));
  EXPECT_TRUE(w->editor->Modified);
}

TEST_F(FileEditorTest, ReadOnlyFileStillShowsItsText) {
  Write("RO.TXT", "keep me");
  chmod(Path("RO.TXT").c_str(), 0444);
  EditWindow* w = OpenWindow(Path("RO.TXT"));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->editor->Text(), "keep me");
}

TEST_F(FileEditorTest, SaveAsRetitlesAndClipboardStaysUntitled) {
  ASSERT_EQ(ed->FileName, "");
  EXPECT_EQ(win->GetTitle(80), "Untitled");
  TypeText("text");
  answers = {cmOK};
  pendingName = Path("NAMED.TXT");
  Command(cmSaveAs);
  EXPECT_EQ(Codes(), std::vector<int>{edSaveAs});
  EXPECT_EQ(ed->FileName, Path("NAMED.TXT"));
  EXPECT_EQ(win->GetTitle(80), Path("NAMED.TXT"));
  EXPECT_TRUE(ScreenHas(" " + Path("NAMED.TXT") + " "));
  EXPECT_EQ(Read("NAMED.TXT"), "text");
  // The clipboard accepts Save As but keeps its title and no name.
  EditWindow* clip = OpenWindow("");
  Clipboard = clip->editor;
  SetText("clip", clip->editor);
  answers = {cmOK};
  pendingName = Path("CLIP.TXT");
  Command(cmSaveAs);
  EXPECT_EQ(Read("CLIP.TXT"), "clip");
  EXPECT_EQ(clip->editor->FileName, "");
  EXPECT_EQ(clip->GetTitle(80), "Clipboard");
  EXPECT_TRUE(ScreenHas(" Clipboard "));
  // Closing it only hides it.
  Command(cmClose);
  app->FlushDeleted();
  EXPECT_FALSE(clip->GetState(sfVisible));
  EXPECT_EQ(clip->owner, app->desktop);
}

TEST_F(FileEditorTest, CloseAsksAboutModifiedText) {
  Write("Q.TXT", "q");
  struct Case {
    uint16_t answer;
    bool closes, saved;
  } cases[] = {{cmCancel, false, false}, {cmNo, true, false}, {cmYes, true, true}};
  for (const Case& c : cases) {
    EditWindow* w = OpenWindow(Path("Q.TXT"));
    ASSERT_NE(w, nullptr);
    TypeText("x");
    calls.clear();
    answers = {c.answer};
    Command(cmClose);
    app->FlushDeleted();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, edSaveModify);
    EXPECT_EQ(calls[0].info, Path("Q.TXT"));
    const auto& kids = app->desktop->Children();
    EXPECT_EQ(std::find(kids.begin(), kids.end(), w) != kids.end(), !c.closes);
    EXPECT_EQ(Read("Q.TXT"), c.saved ? "xq" : "q");
    if (!c.closes) {
      w->editor->Modified = false;
      w->Close();
      app->FlushDeleted();
    }
  }
  // An untitled text asks its own question.
  TypeText("u");
  calls.clear();
  answers = {cmCancel};
  EXPECT_FALSE(win->Valid(cmClose));
  EXPECT_EQ(Codes(), std::vector<int>{edSaveUntitled});
}

TEST_F(FileEditorTest, IndicatorKeepsItsColonInTheEighthCell) {
  PositionIndicator* ind = static_cast<PositionIndicator*>(ed->Indicator);
  ASSERT_TRUE(ind->GetState(sfVisible));  // shown while the editor is active
  Point g = ind->MakeGlobal({0, 0});
  std::string row = Row(g.y).substr(g.x, 14);
  EXPECT_EQ(row.substr(5, 4), " 1:1");
  EXPECT_EQ(row[7], ':');
  EXPECT_EQ(static_cast<uint8_t>(row[0]), 205);
  ind->SetValue({0, 12344}, true);
  row = Row(g.y).substr(g.x, 14);
  EXPECT_EQ(row.substr(1, 9), " 12345:1 ");
  EXPECT_EQ(static_cast<uint8_t>(row[0]), 15);  // the modified mark
  TypeText("a");
  EXPECT_TRUE(ind->modified);
  EXPECT_EQ(ind->location, (Point{1, 0}));
}

TEST_F(FileEditorTest, TwoWindowsShareTheAreaAndStayIntact) {
  EditWindow* second = OpenWindow("");
  SetText("second text", second->editor);
  win->Select();
  SetText("first");
  uint8_t* before = second->editor->Storage;
  TypeText(std::string(5000, 'x'));  // first grows by a 4096-byte step
  EXPECT_EQ(second->editor->Storage, before + 4096);
  EXPECT_EQ(second->editor->Text(), "second text");
  EXPECT_EQ(ed->Text(), std::string(5000, 'x') + "first");
  ed->Modified = false;
  win->Close();
  app->FlushDeleted();
  EXPECT_LT(second->editor->Storage, before);  // slid down over the first buffer
  EXPECT_EQ(second->editor->Text(), "second text");
}

TEST_F(FileEditorTest, GrowthFailsWhenTheAreaIsFullWhileOthersHoldText) {
  delete app;
  app = nullptr;
  Start(4400, 4400);  // 70400 bytes that may not grow: 61440 and 8192 fit, 65536 and 8192 do not
  SetText(std::string(61440, 'a'));
  EditWindow* other = OpenWindow("");
  ASSERT_NE(other, nullptr);
  SetText(std::string(8000, 'b'), other->editor);
  win->Select();
  calls.clear();
  TypeText("m");  // needs the 65536-byte buffer
  EXPECT_EQ(Codes(), std::vector<int>{edOutOfMemory});
  EXPECT_EQ(ed->TextLength, 61440);
  other->Select();
  TypeText("b");  // the other window still edits
  EXPECT_EQ(other->editor->TextLength, 8001);
}

}  // namespace
}  // namespace peltro

namespace peltro {
namespace {

TEST_F(FileEditorTest, AnAreaThatCannotGrowOpensNoWindowAndSaysWhy) {
  delete app;
  app = nullptr;
  calls.clear();
  Start(0, 0);
  EXPECT_EQ(win, nullptr);
  EXPECT_EQ(Codes(), std::vector<int>{edOutOfMemory});
  EXPECT_TRUE(app->desktop->Children().empty());
}

}  // namespace
}  // namespace peltro

namespace peltro {
namespace {

TEST_F(FileEditorTest, SavingThroughASymbolicLinkWritesTheFileItNames) {
  fs::create_directory(Path("real"));
  Write("real/NOTES.TXT", "old\n");
  fs::create_symlink("real/NOTES.TXT", Path("link.txt"));
  fs::create_symlink(Path("link.txt"), Path("chain.txt"));  // a link to the link, absolute
  for (const char* name : {"link.txt", "chain.txt"}) {
    SCOPED_TRACE(name);
    EditWindow* w = OpenWindow(Path(name));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->editor->FileName, Path(name));  // the title is the name the user gave
    EXPECT_EQ(w->editor->Text(), Read("real/NOTES.TXT"));
    std::string before = Read("real/NOTES.TXT");
    TypeText("x");
    Command(cmSave);
    EXPECT_EQ(Read("real/NOTES.TXT"), "x" + before);
    EXPECT_EQ(Read("real/NOTES.BAK"), before);  // the backup is beside the file, not the link
    EXPECT_TRUE(fs::is_symlink(Path("link.txt")));
    EXPECT_TRUE(fs::is_symlink(Path("chain.txt")));
    EXPECT_FALSE(Exists("link.BAK"));
    EXPECT_FALSE(Exists("chain.BAK"));
    app->desktop->Destroy(w);
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(FileEditorTest, AFileThatMayNotBeWrittenOpensReadOnlyAndSaveAsksForAnotherName) {
  Write("RO.TXT", "keep me\n");
  chmod(Path("RO.TXT").c_str(), 0444);
  EditWindow* w = OpenWindow(Path("RO.TXT"));
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(Codes(), std::vector<int>{edReadOnly});
  EXPECT_EQ(calls[0].info, Path("RO.TXT"));
  EXPECT_TRUE(w->editor->ReadOnly);
  EXPECT_EQ(w->editor->Text(), "keep me\n");
  TypeText("new ");
  calls.clear();
  Command(cmSave);  // asks for a name; Cancel leaves everything as it was
  EXPECT_EQ(Codes(), std::vector<int>{edSaveAs});
  EXPECT_EQ(Read("RO.TXT"), "keep me\n");
  EXPECT_FALSE(Exists("RO.BAK"));
  EXPECT_TRUE(w->editor->Modified);
  // Choosing the read-only file itself is refused, even though its directory could take a new one.
  calls.clear();
  answers = {cmOK};
  pendingName = Path("RO.TXT");
  Command(cmSave);
  EXPECT_EQ(Codes(), (std::vector<int>{edSaveAs, edCreateError}));
  EXPECT_EQ(Read("RO.TXT"), "keep me\n");
  EXPECT_FALSE(Exists("RO.BAK"));
  // Another name takes the text; that one may be written.
  calls.clear();
  answers = {cmOK};
  pendingName = Path("COPY.TXT");
  Command(cmSave);
  EXPECT_EQ(Codes(), std::vector<int>{edSaveAs});
  EXPECT_EQ(Read("COPY.TXT"), "new keep me\n");
  EXPECT_EQ(Read("RO.TXT"), "keep me\n");
  EXPECT_FALSE(w->editor->ReadOnly);
  EXPECT_EQ(w->editor->FileName, Path("COPY.TXT"));
}

TEST_F(FileEditorTest, SaveAsOntoAFileThatExistsAsksFirst) {
  Write("OTHER.TXT", "other\n");
  TypeText("mine\r");
  struct Case {
    const char* name;
    std::deque<uint16_t> answers;
    std::vector<int> codes;
    const char* other;  // OTHER.TXT afterwards
  } cases[] = {
      {"cancel", {cmOK, cmCancel}, {edSaveAs, edOverwrite}, "other\n"},
      {"no asks again", {cmOK, cmNo, cmCancel}, {edSaveAs, edOverwrite, edSaveAs}, "other\n"},
      {"yes replaces it", {cmOK, cmYes}, {edSaveAs, edOverwrite}, "mine\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    answers = c.answers;
    pendingName = Path("OTHER.TXT");
    Command(cmSaveAs);
    EXPECT_EQ(Codes(), c.codes);
    EXPECT_EQ(Read("OTHER.TXT"), c.other);
  }
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].info, Path("OTHER.TXT"));
  // Saving again under its own name asks nothing.
  calls.clear();
  TypeText("+");
  Command(cmSave);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(Read("OTHER.TXT"), "mine\n+");
}

}  // namespace
}  // namespace peltro
