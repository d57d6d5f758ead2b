#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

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
      {"NOTES.TXT", "NOTES.TXT.BAK"},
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
  EXPECT_FALSE(Exists("FRESH.TXT.BAK"));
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
    EXPECT_EQ(Read("real/NOTES.TXT.BAK"), before);  // the backup is beside the file, not the link
    EXPECT_TRUE(fs::is_symlink(Path("link.txt")));
    EXPECT_TRUE(fs::is_symlink(Path("chain.txt")));
    EXPECT_FALSE(Exists("link.txt.BAK"));
    EXPECT_FALSE(Exists("chain.txt.BAK"));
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
  EXPECT_FALSE(Exists("RO.TXT.BAK"));
  EXPECT_TRUE(w->editor->Modified);
  // Choosing the read-only file itself is refused, even though its directory could take a new one.
  calls.clear();
  answers = {cmOK};
  pendingName = Path("RO.TXT");
  Command(cmSave);
  EXPECT_EQ(Codes(), (std::vector<int>{edSaveAs, edCreateError}));
  EXPECT_EQ(Read("RO.TXT"), "keep me\n");
  EXPECT_FALSE(Exists("RO.TXT.BAK"));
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

namespace peltro {
namespace {

// Only a regular file is opened or written: a directory, a device or a FIFO is refused with what it is, and
// nothing is ever renamed to a backup.
TEST_F(FileEditorTest, ADirectoryADeviceOrAFifoIsRefusedAndNeverRenamed) {
  fs::create_directory(Path("sub"));
  Write("sub/a.txt", "inside");
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", Path("dev"));
  struct Case {
    std::string path, what;
  } cases[] = {
      {Path("sub"), Path("sub") + " is a directory"},
      {Path("pipe"), Path("pipe") + " is a FIFO"},
      {Path("dev"), Path("dev") + " is a device file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    calls.clear();
    EXPECT_EQ(OpenWindow(c.path), nullptr);
    ASSERT_EQ(Codes(), std::vector<int>{edNotAFile});
    EXPECT_EQ(calls[0].info, c.what);
    // Save As onto it is refused the same way, and the name is asked for again.
    calls.clear();
    answers = {cmOK, cmCancel};
    pendingName = c.path;
    TypeText("t");
    Command(cmSaveAs);
    EXPECT_EQ(Codes(), (std::vector<int>{edSaveAs, edNotAFile, edSaveAs}));
  }
  // A file that became a directory after it was opened is not renamed away either.
  EditWindow* w = OpenWindow(Path("later.txt"));
  ASSERT_NE(w, nullptr);
  fs::create_directory(Path("later.txt"));
  calls.clear();
  TypeText("typed");
  Command(cmSave);
  EXPECT_EQ(Codes(), std::vector<int>{edNotAFile});
  EXPECT_TRUE(w->editor->Modified);
  EXPECT_TRUE(fs::is_directory(Path("later.txt")));
  EXPECT_TRUE(fs::is_directory(Path("sub")));
  EXPECT_EQ(Read("sub/a.txt"), "inside");
  EXPECT_TRUE(fs::is_fifo(Path("pipe")));
  for (const char* gone : {"sub.BAK", "later.BAK", "later.txt.BAK", "pipe.BAK", "dev.BAK"})
    EXPECT_FALSE(Exists(gone)) << gone;
}

// A file that cannot be opened for a reason other than its absence says why and opens no window; a file
// whose size the system gives as 0 is read to its end.
TEST_F(FileEditorTest, AFileThatCannotBeReadSaysWhyAndOneOfSizeZeroIsReadToItsEnd) {
  fs::create_symlink("loop-b", Path("loop-a"));
  fs::create_symlink("loop-a", Path("loop-b"));
  EXPECT_EQ(OpenWindow(Path("loop-a")), nullptr);
  ASSERT_EQ(Codes(), std::vector<int>{edReadError});
  EXPECT_EQ(calls[0].info, Path("loop-a") + ": Too many levels of symbolic links");

  std::ifstream version("/proc/version");
  std::stringstream expected;
  expected << version.rdbuf();
  ASSERT_FALSE(expected.str().empty());
  calls.clear();
  EditWindow* w = OpenWindow("/proc/version");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->editor->Text(), expected.str());
  EXPECT_EQ(Codes(), std::vector<int>{edReadOnly});
}

TEST_F(FileEditorTest, AFileThatMayNotBeReadSaysPermissionDenied) {
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  Write("noread.txt", "secret\n");
  chmod(Path("noread.txt").c_str(), 0600);
  auto check = [&] {
    calls.clear();
    bool refused = OpenWindow(Path("noread.txt")) == nullptr;
    return refused && Codes() == std::vector<int>{edReadError} &&
           calls[0].info == Path("noread.txt") + ": Permission denied";
  };
  if (geteuid() != 0) {
    chmod(Path("noread.txt").c_str(), 0);
    EXPECT_TRUE(check());
    return;
  }
  // Root reads everything: another user is tried in a child that gave up root.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    bool ok = setgid(65534) == 0 && setuid(65534) == 0 && check();
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "as nobody the child saw no Permission denied";
}

// A save that cannot be finished (here: past the file size limit) leaves the file as it was and says so; the
// text stays modified, and a new file is not left half-written.
TEST_F(FileEditorTest, AFailedSaveLeavesTheFileAsItWas) {
  std::string original;
  for (int i = 0; i < 500; ++i) original += "line " + std::to_string(i) + " of the document\n";
  Write("doc.txt", original);
  EditWindow* w = OpenWindow(Path("doc.txt"));
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->editor->InsertText(std::string(original.size(), 'n'), false));
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = saved;
  limit.rlim_cur = original.size() + 4096;  // the backup fits, the doubled text does not
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  calls.clear();
  Command(cmSave);
  std::vector<HookCall> grown = calls;
  // A new file that cannot be written whole is taken away again.
  EditWindow* fresh = OpenWindow(Path("fresh.txt"));
  ASSERT_NE(fresh, nullptr);
  ASSERT_TRUE(fresh->editor->InsertText(std::string(original.size() + 8192, 'f'), false));
  calls.clear();
  Command(cmSave);
  std::vector<HookCall> created = calls;
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);

  ASSERT_EQ(grown.size(), 1u);
  EXPECT_EQ(grown[0].code, edWriteError);
  EXPECT_EQ(grown[0].info, Path("doc.txt") + ": File too large; the file is as it was");
  EXPECT_TRUE(Read("doc.txt") == original) << Read("doc.txt").size() << " bytes";
  EXPECT_TRUE(Read("doc.txt.BAK") == original);
  EXPECT_TRUE(w->editor->Modified);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].code, edWriteError);
  EXPECT_FALSE(Exists("fresh.txt"));
  EXPECT_TRUE(fresh->editor->Modified);
  // Once there is room the same save goes through.
  fresh->Select();
  w->Select();
  calls.clear();
  Command(cmSave);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(Read("doc.txt") == std::string(original.size(), 'n') + original);
  EXPECT_FALSE(w->editor->Modified);
}

// The file is written where it stands: its inode, its other hard links, its owner, group and permissions stay.
TEST_F(FileEditorTest, SaveKeepsTheInodeTheLinksTheOwnerAndThePermissions) {
  Write("shared.txt", "old text, somewhat longer than the new\n");
  fs::create_hard_link(Path("shared.txt"), Path("other-name.txt"));
  chmod(Path("shared.txt").c_str(), 0640);
  bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(Path("shared.txt").c_str(), 65534, 65534), 0);
  }
  struct stat before {};
  ASSERT_EQ(stat(Path("shared.txt").c_str(), &before), 0);
  for (const std::string& added : {std::string(), std::string(100000, 'g')}) {
    EditWindow* w = OpenWindow(Path("shared.txt"));
    ASSERT_NE(w, nullptr);
    w->editor->SetTextLength(0);  // all of it replaced: shorter, then longer than before
    ASSERT_TRUE(w->editor->InsertText("new\n" + added, false));
    calls.clear();
    Command(cmSave);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(Read("shared.txt") == "new\n" + added);
    EXPECT_TRUE(Read("other-name.txt") == "new\n" + added);
    struct stat after {};
    ASSERT_EQ(stat(Path("shared.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    app->desktop->Destroy(w);
  }
  // The backup is a copy of the old file, no easier to read than it was.
  EXPECT_EQ(Read("shared.txt.BAK"), "new\n");
  struct stat backup {};
  ASSERT_EQ(stat(Path("shared.txt.BAK").c_str(), &backup), 0);
  EXPECT_EQ(backup.st_mode & 07777, 0640u);
  EXPECT_EQ(backup.st_uid, before.st_uid);
  EXPECT_EQ(backup.st_nlink, 1u);
}

// Each file has a backup of its own: files that differ only in their extension never share one.
TEST_F(FileEditorTest, FilesThatDifferInTheirExtensionKeepBackupsOfTheirOwn) {
  Write("lf.txt", "text file\n");
  Write("lf.c", "int main;\n");
  for (const char* name : {"lf.txt", "lf.c", "lf.txt"}) {
    EditWindow* w = OpenWindow(Path(name));
    ASSERT_NE(w, nullptr);
    TypeText("+");
    Command(cmSave);
    app->desktop->Destroy(w);
  }
  EXPECT_EQ(Read("lf.txt.BAK"), "+text file\n");
  EXPECT_EQ(Read("lf.c.BAK"), "int main;\n");
  EXPECT_FALSE(Exists("lf.BAK"));
  EXPECT_TRUE(calls.empty());
  for (auto [file, backup] : {std::pair<const char*, const char*>{"/d/NOTES.TXT", "/d/NOTES.TXT.BAK"},
                              {"/d/README", "/d/README.BAK"}, {"/d/lf.c", "/d/lf.c.BAK"},
                              {"/d/OLD.BAK", ""}, {"/d/old.bak", ""}, {"/d/.profile", "/d/.profile.BAK"}})
    EXPECT_EQ(FileEditor::BackupName(file), backup) << file;
}

// Another program's change to the file is noticed: before a save over it, and when its window is activated.
TEST_F(FileEditorTest, AChangeOnDiskIsNoticedBeforeASaveAndWhenTheWindowIsActivated) {
  Write("A.TXT", "before\n");
  EditWindow* a = OpenWindow(Path("A.TXT"));
  ASSERT_NE(a, nullptr);
  TypeText("mine ");
  auto changeOnDisk = [&](const std::string& text) {
    std::string temp = Path("A.TXT.new");
    std::ofstream(temp, std::ios::binary) << text;
    fs::rename(temp, Path("A.TXT"));  // as an editor that writes a new file does
  };
  changeOnDisk("theirs\n");
  struct Step {
    uint16_t answer;
    const char* onDisk;
  } steps[] = {{cmNo, "theirs\n"}, {cmCancel, "theirs\n"}, {cmYes, "mine before\n"}};
  for (const Step& s : steps) {
    calls.clear();
    answers = {s.answer};
    Command(cmSave);
    ASSERT_EQ(Codes(), std::vector<int>{edDiskChangedSave});
    EXPECT_EQ(calls[0].info, Path("A.TXT"));
    EXPECT_EQ(Read("A.TXT"), s.onDisk);
  }
  calls.clear();
  TypeText("!");
  Command(cmSave);  // our own save is no change
  EXPECT_TRUE(calls.empty());
  // Activated again after a change in place (same size, another time): asked whether to read it again.
  auto pump = [&] {
    for (Event e; app->GetEvent(e), e.what != evNothing;) app->HandleEvent(e);
  };
  EditWindow* b = OpenWindow("");
  ASSERT_NE(b, nullptr);
  pump();
  std::ofstream(Path("A.TXT"), std::ios::binary) << "ours changed!";
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path("A.TXT").c_str(), times, 0), 0);
  auto activate = [&](EditWindow* w) {
    calls.clear();
    w->Select();
    pump();
  };
  answers = {cmNo};
  activate(a);
  EXPECT_EQ(Codes(), std::vector<int>{edDiskChangedReload});
  EXPECT_EQ(a->editor->Text(), "mine !before\n");
  activate(b);
  activate(a);  // asked once for a change
  EXPECT_TRUE(calls.empty());
  answers = {cmNo};
  Command(cmSave);  // but a save still asks before it goes over it
  EXPECT_EQ(Codes(), std::vector<int>{edDiskChangedSave});
  activate(b);
  changeOnDisk("third\nversion\n");
  answers = {cmYes};
  activate(a);
  EXPECT_EQ(Codes(), std::vector<int>{edDiskChangedReload});
  EXPECT_EQ(a->editor->Text(), "third\nversion\n");
  EXPECT_FALSE(a->editor->Modified);
  calls.clear();
  TypeText("4");
  Command(cmSave);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(Read("A.TXT"), "4third\nversion\n");
  // What cannot be read again leaves the text as it was.
  fs::remove(Path("A.TXT"));
  fs::create_directory(Path("A.TXT"));
  activate(b);
  answers = {cmYes};
  activate(a);
  EXPECT_EQ(Codes(), (std::vector<int>{edDiskChangedReload, edNotAFile}));
  EXPECT_EQ(a->editor->Text(), "4third\nversion\n");
}

}  // namespace
}  // namespace peltro
