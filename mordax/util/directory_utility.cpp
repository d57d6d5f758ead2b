#include "mordax/util/directory_utility.h"

#include "mordax/ui/directory_list.h"
#include "mordax/ui/file_browser.h"
#include "mordax/ui/input.h"
#include "mordax/ui/message_line.h"
#include "mordax/ui/prompts.h"
#include "mordax/ui/text_window.h"
#include "mordax/util/zip_reader.h"
#include "platform/dosfs.h"
#include "platform/keyboard.h"

const char kDirectoryHelpLine[] =
    "                     F1=View     F2=Delete     F3=UnZIP     ESC=Quit            ";

namespace {

constexpr uint8_t kHelpColor = 0x1F;
constexpr int kCmdView = 201, kCmdDelete = 202, kCmdUnzip = 203;
// The browser holds the whole of any file a user would page through.
constexpr size_t kBrowseBuffer = size_t(64) << 20;

void WriteHelpLine() { FastWrite(kDirectoryHelpLine, kMessageRow, 1, kHelpColor); }

// Unpacks the highlighted archive into the listed directory, which is made
// current for the run and left again afterwards. The log stays on the screen
// until a key is pressed: the list would cover the middle of its lines.
void Unpack(DirectoryList& list) {
  std::string saved = plat::dos::CurrentDir();
  FullScreenWindow();
  bool moved = plat::dos::ChangeDir(list.Directory()) == plat::dos::kOk;
  ClrScr();
  if (!moved) WriteUtf8Text("Cannot change to " + list.Directory() + "\r\n");
  // A log longer than the screen stops at each screenful.
  int lines = 0;
  auto line_done = [&lines] {
    if (++lines < plat::kScreenRows - 1) return;
    WriteText("-- More --");
    WaitKey();
    WriteText("\r");
    ClrEol();
    lines = 0;
  };
  auto write = [&](std::string_view text) {
    for (size_t from = 0; from < text.size();) {
      size_t nl = text.find('\n', from);
      size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
      WriteUtf8Text(text.substr(from, end - from));
      if (nl != std::string_view::npos) line_done();
      from = end;
    }
  };
  auto ask = [&](const std::string& name) {
    ReplaceAnswer a = AskReplaceOnScreen(name);
    line_done();
    return a;
  };
  if (!moved || UnzipArchive(list.SelectedName(), write, ask) != 0) WriteText("\a\a");
  WriteText("Press any key to return to the list ");
  WaitKey();
  ClrScr();
  WriteHelpLine();
  list.Reread();
  if (plat::dos::ChangeDir(saved) != plat::dos::kOk) Beep();
}

// A file is deleted only once the user has said yes: a stray F2 in a folder
// of real files must not cost one.
void Delete(DirectoryList& list) {
  uint8_t attr = 0;
  std::string path = list.SelectedPath();
  // DOS refuses to delete a read-only file or a directory entry.
  if (list.SelectedIsDirectory() || plat::dos::GetAttr(path, attr) != plat::dos::kOk ||
      (attr & plat::dos::kAttrReadOnly)) {
    Beep();
    return;
  }
  bool yes = AskYesNo("Delete " + ScreenText(list.SelectedName()) + "? ", 'N');
  WriteHelpLine();
  if (!yes) return;
  if (plat::dos::Delete(path) != plat::dos::kOk) {
    Beep();
    return;
  }
  list.RemoveSelected();
}

}  // namespace

std::string DirectoryMask(const std::string& transfer_dir) {
  if (!transfer_dir.empty() && plat::dos::IsDirectory(transfer_dir))
    return plat::dos::JoinPath(plat::dos::ToNative(transfer_dir), "*.*");
  return "\\*.*";
}

bool ViewFile(const std::string& name) {
  FileBrowser browser;
  if (!browser.Create(2, 3, plat::kScreenCols - 1, plat::kScreenRows - 1, kBrowseBuffer))
    return false;
  if (browser.Open(name) != plat::dos::kOk) return false;
  browser.SetStandardStatusLine();
  browser.Run();
  browser.Erase();
  FullScreenWindow();
  GotoXY(1, 1);
  WriteHelpLine();
  return true;
}

void DirectoryUtility(const std::string& mask) {
  DirectoryList list;
  if (!list.Create(25, 5, 55, 20)) {
    WriteText("\aFailed to Init DirList,  Status = " + std::to_string(list.status()) + "\r\n");
    return;
  }
  if (MouseInUse) {
    ShowMousePointer();
    list.EnableMouse(true);
  }
  list.SetFormats("<dir>", "Mm/dd/yy", "Hh:mmt");
  list.SetMask(mask);
  WriteHelpLine();
  list.AddCommand(plat::key::F1, kCmdView);
  list.AddCommand(plat::key::F2, kCmdDelete);
  list.AddCommand(plat::key::F3, kCmdUnzip);
  for (bool leave = false; !leave;) {
    switch (int command = list.Run()) {
      case kListSelect:
      case kCmdView:
        if (!ViewFile(list.SelectedPath())) Beep();
        break;
      case kCmdDelete: Delete(list); break;
      case kCmdUnzip: Unpack(list); break;
      case kListError:
        FastWrite("Error " + std::to_string(list.ErrorNumber()), plat::kScreenRows, 1, kStatusColor);
        leave = true;
        break;
      default:
        (void)command;
        leave = true;
        break;
    }
  }
  if (MouseInUse) HideMousePointer();
  list.Dispose();
}
