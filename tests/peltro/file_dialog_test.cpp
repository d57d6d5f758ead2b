#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "framework/support/driver.h"
#include "peltro/file_dialog.h"
#include "platform/dosfs.h"
#include "support/temp_cwd.h"

namespace peltro {
namespace {

using namespace testing;
namespace key = plat::key;
namespace dos = plat::dos;

class FileDialogTest : public ::testing::Test {
 protected:
  TempCwd cwd;
  plat::Machine m;
  std::unique_ptr<Application> app;
  std::unique_ptr<Script> script;
  void SetUp() override {
    app = std::make_unique<Application>(nullptr, nullptr);
    script = std::make_unique<Script>(*app);
  }
  void TearDown() override {
    script.reset();
    app.reset();
  }
  std::vector<std::string> Names(const FileList* l) const {
    std::vector<std::string> v;
    for (int i = 0; i < l->range; ++i) v.push_back(l->GetText(i));
    return v;
  }
  // Runs the dialog with a name; returns the command and the chosen name.
  std::pair<uint16_t, std::string> Run(FileDialog* d, const std::string& name) {
    d->SetDataRecord({name});
    uint16_t r = app->ExecView(d);
    return {r, std::get<std::string>(d->GetDataRecord()[0])};
  }
};

TEST_F(FileDialogTest, ListsFilesThenDirectoriesThenTheParent) {
  cwd.Write("b.txt", "");
  cwd.Write("A.PAS", "");
  cwd.Write(".hidden", "");
  cwd.MakeDir("ZDIR");
  cwd.MakeDir("adir");
  cwd.MakeDir(".git");
  FileDialog d("*.*", "Open file", "~N~ame", fdOpenButton, 100);
  EXPECT_EQ(Names(d.fileList), (std::vector<std::string>{"A.PAS", "b.txt", "ZDIR/", "adir/", "../"}));
  EXPECT_EQ(d.directory, cwd.dir() + "/");
  // In the root there is no parent entry.
  d.directory = "/";
  d.ReadDirectory();
  auto names = Names(d.fileList);
  EXPECT_EQ(std::count(names.begin(), names.end(), "../"), 0);
}

TEST_F(FileDialogTest, WildcardRelistsAndStaysOpen) {
  cwd.Write("ONE.PAS", "");
  cwd.Write("TWO.TXT", "");
  auto* d = new FileDialog("*.*", "Open file", "~N~ame", fdOpenButton, 100);
  app->desktop->Insert(d);
  script->Then([&] {
    EXPECT_TRUE(ScreenHas("TWO.TXT"));
    Keys({key::AltN});
    Type("*.pas");
    Keys({key::Enter});
  });
  script->Then([&] {
    EXPECT_EQ(Names(d->fileList), (std::vector<std::string>{"ONE.PAS", "../"}));
    EXPECT_TRUE(ScreenHas(cwd.dir() + "/*.pas"));  // the pane's first row
    EXPECT_EQ(d->current, d->fileList);
    EXPECT_EQ(d->fileName->data, "ONE.PAS");
    Keys({key::Enter});  // the list's entry opens
  });
  auto [r, name] = Run(d, "*.*");
  EXPECT_EQ(r, cmFileOpen);
  EXPECT_EQ(name, cwd.Path("ONE.PAS"));
  delete d;
}

TEST_F(FileDialogTest, DirectoryNameMovesIntoIt) {
  cwd.MakeDir("SUB");
  cwd.Write("SUB/IN.TXT", "");
  auto* d = new FileDialog("*.*", "Open file", "~N~ame", fdOpenButton, 100);
  script->Then([&] {
    Type("SUB");
    Keys({key::Enter});
  });
  script->Then([&] {
    EXPECT_EQ(d->directory, cwd.Path("SUB") + "/");
    EXPECT_EQ(Names(d->fileList), (std::vector<std::string>{"IN.TXT", "../"}));
    Keys({key::Esc});
  });
  EXPECT_EQ(Run(d, "*.*").first, cmCancel);
  delete d;
}

TEST_F(FileDialogTest, NamesAreCompletedAndChecked) {
  cwd.MakeDir("SUB");
  cwd.MakeDir("dir with spaces");
  std::string longName = std::string(120, 'n') + ".txt";  // past DOS's 79 characters
  std::string tooLong = std::string(300, 'n') + ".txt";   // past what a name may be
  struct Case {
    const char* typed;
    std::string result;  // empty: refused with the message
    const char* message;
  } cases[] = {
      // Any name the file system takes is a name.
      {"my file.txt", cwd.Path("my file.txt"), nullptr},
      {"dir with spaces/a;b,c=d+e[1].txt", cwd.Path("dir with spaces/a;b,c=d+e[1].txt"), nullptr},
      {longName.c_str(), cwd.Path(longName), nullptr},
      {tooLong.c_str(), "", "Invalid file name."},
      {"NOTES", cwd.Path("NOTES."), nullptr},  // plain name with "*.*" gets a final "."
      {"  LETTER.TXT  ", cwd.Path("LETTER.TXT"), nullptr},
      {"SUB/NEW.TXT", cwd.Path("SUB/NEW.TXT"), nullptr},
      {nullptr, cwd.Path("SUB/DOS.TXT"), nullptr},  // DOS form, filled in below
      {"A+B.TXT", cwd.Path("A+B.TXT"), nullptr},
      {"NODIR/*.TXT", "", "Invalid drive or directory."},
      // Only a regular file is a file to edit.
      {"pipe", "", "FIFO."},
      {"/dev/null", "", "/dev/null is a device file."},
  };
  ASSERT_EQ(mkfifo(cwd.Path("pipe").c_str(), 0600), 0);
  // Z: is unmapped, so it stands for the root (C: would be the home directory).
  std::string dosForm = "Z:" + cwd.dir() + "\\SUB\\DOS.TXT";
  for (char& c : dosForm)
    if (c == '/') c = '\\';
  for (const Case& c : cases) {
    std::string typed = c.typed ? c.typed : dosForm;
    SCOPED_TRACE(typed);
    plat::Machine local;
    Application a(nullptr, nullptr);
    Script s(a);
    auto* d = new FileDialog("*.*", "Save file as", "~N~ame", fdOKButton, 101);
    s.Then([&] {
      Type(typed);
      Keys({key::Enter});
    });
    if (c.message) {
      s.Then([&] {
        EXPECT_TRUE(ScreenHas(c.message));
        Keys({key::Enter, key::Esc});
      });
    }
    d->SetDataRecord({std::string("*.*")});
    uint16_t r = a.ExecView(d);
    if (c.message) {
      EXPECT_EQ(r, cmCancel);
    } else {
      EXPECT_EQ(r, cmFileOpen);
      EXPECT_EQ(std::get<std::string>(d->GetDataRecord()[0]), c.result);
    }
    delete d;
  }
}

TEST_F(FileDialogTest, InfoPaneAndTypedSearch) {
  cwd.Write("ALPHA.TXT", "12345");
  cwd.Write("BETA.TXT", "");
  cwd.MakeDir("BIN");
  std::tm t{};
  t.tm_year = 2025 - 1900, t.tm_mon = 0, t.tm_mday = 2, t.tm_hour = 13, t.tm_min = 5;
  dos::SetModTime(cwd.Path("ALPHA.TXT"), std::mktime(&t));
  t.tm_hour = 0;
  dos::SetModTime(cwd.Path("BIN"), std::mktime(&t));
  auto* d = new FileDialog("*.*", "Open file", "~N~ame", fdOpenButton, 100);
  app->desktop->Insert(d);
  EXPECT_TRUE(ScreenHas(" ALPHA.TXT    5         Jan  2, 2025   1:05pm"));
  d->fileList->Select();
  Keys({'b', 'e'});
  script->Then([&] {
    EXPECT_EQ(d->fileList->GetText(d->fileList->focused), "BETA.TXT");
    EXPECT_EQ(d->fileName->data, "BETA.TXT");
    Keys({key::Backspace, key::Backspace});
    Keys({'B'}, plat::kShiftLeft);  // with Shift: among the directories
  });
  script->Then([&] {
    EXPECT_EQ(d->fileList->GetText(d->fileList->focused), "BIN/");
    EXPECT_EQ(d->fileName->data, "BIN/*.*");
    EXPECT_TRUE(ScreenHas(" BIN          Directory Jan  2, 2025  12:05am"));
  });
  app->Run();
  app->desktop->Remove(d);
  delete d;
}

TEST_F(FileDialogTest, ChangeDirectoryTree) {
  cwd.MakeDir("TOOLS/BIN/ONE");
  cwd.MakeDir("TOOLS/BIN/TWO");
  cwd.MakeDir("TOOLS/BIN/.hid");
  std::string bin = cwd.Path("TOOLS/BIN");
  ChDirDialog d(cdNoLoadDir, 0);
  d.SetDirectory(bin);
  const auto& lines = d.dirList->items;
  std::vector<std::string> expected{"Drives", "\xC0\xC4\xC2/"};
  std::string indent;
  std::string path = "/";
  size_t i = 1;
  std::string dir = bin;
  while (i < dir.size()) {
    size_t j = dir.find('/', i);
    if (j == std::string::npos) j = dir.size();
    indent += "  ";
    expected.push_back(indent + "\xC0\xC4\xC2" + dir.substr(i, j - i));
    i = j + 1;
  }
  expected.push_back(indent + "  \xC0\xC2\xC4ONE");
  expected.push_back(indent + "   \xC0\xC4TWO");  // the last line closed
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(d.dirList->focused, static_cast<int>(expected.size()) - 3);  // BIN's own line
  EXPECT_EQ(d.dirInput->data, bin);
  // A directory without subdirectories closes its own line.
  d.SetDirectory(cwd.Path("TOOLS/BIN/ONE"));
  EXPECT_EQ(d.dirList->items.back().substr(d.dirList->items.back().size() - 6), "\xC0\xC4\xC4ONE");
  // "Drives" with Chdir lists the machine's drives.
  d.dirList->FocusItem(0);
  Event e = Event::Command(cmChangeDirCmd);
  d.HandleEvent(e);
  ASSERT_GE(d.dirList->items.size(), 2u);
  EXPECT_EQ(d.dirList->items[0], "Drives");
  EXPECT_EQ(d.dirList->paths[1], "/");
}

TEST_F(FileDialogTest, ChangeDirectoryOkChangesTheCurrentDirectory) {
  cwd.MakeDir("WORK");
  auto* d = new ChDirDialog(0, 0);
  EXPECT_EQ(d->dirInput->data, cwd.dir());
  script->Then([&] {
    Type("NOWHERE");
    Keys({key::Enter});
  });
  script->Then([&] {
    EXPECT_TRUE(ScreenHas("Invalid directory."));
    Keys({key::Enter});
  });
  script->Then([&] {
    Keys({key::AltN});
    Type("WORK");
    Keys({key::Enter});
  });
  EXPECT_EQ(app->ExecView(d), cmOK);
  EXPECT_EQ(dos::CurrentDir(), cwd.Path("WORK"));
  delete d;
}

// Names are cut by cells, never inside a character, and marked where they are cut; the pane shows the whole
// name with its date.
TEST_F(FileDialogTest, LongAndUnicodeNamesAreCutBetweenCharactersWithAMark) {
  const std::string wide = "\u00dcn \u6587\u4ef6\u6587\u4ef6\u6587\u4ef6.txt";  // "Ün 文件文件文件.txt"
  const std::string accented = "\u00dcn\u00efc\u00f6d\u00e9 \u6587\u4ef6.txt";  // "Ünïcödé 文件.txt": 16 cells
  cwd.Write("a_rather_long_name_for_a_list.txt", "");
  cwd.Write("exactly13.txt", "");  // a name that fits its column exactly is not marked
  cwd.Write(wide, "abc");
  cwd.Write(accented, "");
  cwd.Write("\u00dcn\u00efc\u00f6d\u00e9.txt", "");  // 11 cells in 15 bytes
  std::tm t{};
  t.tm_year = 2024 - 1900, t.tm_mon = 6, t.tm_mday = 9, t.tm_hour = 9, t.tm_min = 41;
  dos::SetModTime(cwd.Path(wide), std::mktime(&t));
  FileDialog* d = new FileDialog("*.*", "Open file", "~N~ame", fdOpenButton, 100);
  app->desktop->Insert(d);
  auto rowWith = [](const std::string& text) {
    for (int r = 0; r < plat::M().screen.Rows(); ++r)
      if (plat::M().screen.RowUtf8(r).find(text) != std::string::npos) return plat::M().screen.RowUtf8(r);
    return std::string();
  };
  EXPECT_NE(rowWith("a_rather_lon\u00bb\u2502"), "");      // 12 characters and the mark fill the column
  EXPECT_NE(rowWith(" exactly13.txt\u2502"), "");
  // The wide character that would be halved is a blank.
  EXPECT_NE(rowWith("\u00dcn \u6587\u4ef6\u6587\u4ef6 \u00bb\u2502"), "");
  EXPECT_NE(rowWith("\u00dcn\u00efc\u00f6d\u00e9 \u6587\u4ef6\u00bb\u2502"), "");
  EXPECT_EQ(rowWith("\u00b5"), "");  // no byte of a character drawn as a PC glyph
  // Focused, a name too long to stand beside its date takes the pane's first row whole.
  int item = -1;
  for (int i = 0; i < d->fileList->range; ++i)
    if (d->fileList->entries[i].name == wide) item = i;
  ASSERT_GE(item, 0);
  d->fileList->FocusItem(item);
  EXPECT_NE(rowWith(" " + wide + " "), "");
  EXPECT_NE(rowWith(" 3         Jul  9, 2024   9:41am"), "");
  // A short one keeps the pane as it was, the directory above it; the name's field is 12 cells.
  d->fileList->FocusItem(1);
  EXPECT_NE(rowWith(" exactly13.txt 0         "), "");
  EXPECT_NE(rowWith(cwd.dir() + "/*.*"), "");
  d->fileList->FocusItem(item + 2);
  EXPECT_NE(rowWith(" \u00dcn\u00efc\u00f6d\u00e9.txt  0         "), "");
  app->desktop->Remove(d);
  delete d;
}

}  // namespace
}  // namespace peltro
