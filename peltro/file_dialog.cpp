#include "peltro/file_dialog.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "peltro/framework/app.h"
#include "peltro/paths.h"
#include "platform/dosfs.h"
#include "platform/keyboard.h"

namespace peltro {

namespace dos = plat::dos;
namespace key = plat::key;

namespace {

bool HasWild(const std::string& s) { return s.find_first_of("?*") != std::string::npos; }

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::string WithoutFinalSlash(std::string p) {
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// A directory is valid when it is the root or an existing directory.
bool ValidDir(const std::string& dir) {
  std::string d = WithoutFinalSlash(dir);
  return d == "/" || dos::IsDirectory(d);
}

// Any name the file system takes: blanks and punctuation included, but no
// component longer than a name may be and no path longer than a path may be.
bool ValidFileName(const std::string& path) {
  PathParts p = SplitPath(path);
  if (!p.dir.empty() && !ValidDir(p.dir)) return false;
  std::string name = p.name + p.ext;
  return !name.empty() && name.size() <= NAME_MAX && path.size() < PATH_MAX && name.find('\0') == std::string::npos;
}

void ErrorBox(const char* text) { MessageBox(text, "", mfError | mfOKButton); }

char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool StartsWithUpper(const std::string& name, const std::string& prefix) {
  if (prefix.size() > name.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (UpperChar(name[i]) != UpperChar(prefix[i])) return false;
  return true;
}

}  // namespace

// ---- FileList ----

FileList::FileList(const Rect& bounds, ScrollBar* bar) : ListViewer(bounds, 2, bar, nullptr) {}

std::string FileList::GetText(int item) const {
  const FileEntry& e = entries[item];
  return e.IsDir() ? e.name + "/" : e.name;
}

void FileList::FocusItem(int item) {
  ListViewer::FocusItem(item);
  if (owner && range > 0) Message(owner, evBroadcast, cmFileFocused, &entries[focused]);
}

void FileList::SetState(uint16_t flag, bool on) {
  ListViewer::SetState(flag, on);
  // Getting the focus announces the focused entry, so the name line shows it.
  if ((flag & sfFocused) && on && owner && range > 0) Message(owner, evBroadcast, cmFileFocused, &entries[focused]);
}

bool FileList::ReadDirectory(const std::string& dir, const std::string& wildcard) {
  entries.clear();
  bool complete = true;
  auto add = [&](const dos::FileInfo& f, const std::string& name) {
    if (entries.size() >= kMaxFileEntries) {
      complete = false;
      return;
    }
    entries.push_back({f.attr, f.datetime, static_cast<uint32_t>(std::min<uint64_t>(f.size, UINT32_MAX)), name});
  };
  for (const dos::FileInfo& f : dos::ListDir(dir + wildcard, dos::kAttrReadOnly | dos::kAttrArchive))
    if (!(f.attr & dos::kAttrDirectory)) add(f, f.name);
  for (const dos::FileInfo& f : dos::ListDir(dir + "*.*", dos::kAttrDirectory))
    if ((f.attr & dos::kAttrDirectory) && !f.name.empty() && f.name[0] != '.') add(f, f.name);
  if (WithoutFinalSlash(dir) != "/") {
    dos::FileInfo up;
    if (dos::Stat(dir + "..", up) != dos::kOk) {
      up = {};
      up.attr = dos::kAttrDirectory;
      up.datetime = (1u << 5 | 1u) << 16;  // 1 January 1980, midnight
    }
    up.attr |= dos::kAttrDirectory;
    add(up, "..");
  }
  std::stable_sort(entries.begin(), entries.end(), [](const FileEntry& a, const FileEntry& b) {
    auto rank = [](const FileEntry& e) { return e.name == ".." ? 2 : e.IsDir() ? 1 : 0; };
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    return a.name < b.name;
  });
  typed_.clear();
  focused = topItem = 0;
  SetRange(static_cast<int>(entries.size()));
  if (range > 0) FocusItem(0);
  return complete;
}

void FileList::HandleEvent(Event& e) {
  if (e.what == evKeyDown && GetState(sfSelected)) {
    uint8_t ch = e.CharCode();
    bool backspace = e.keyCode == key::Backspace;
    if ((ch > 32 && ch < 127) || backspace) {
      if (backspace) {
        if (!typed_.empty()) typed_.pop_back();
      } else {
        typed_ += static_cast<char>(ch);
      }
      // Among the directories with Shift, or for a text that starts with ".".
      bool dirs = (e.shift & 0x03) || (!typed_.empty() && typed_[0] == '.');
      for (int i = 0; i < range; ++i)
        if (entries[i].IsDir() == dirs && StartsWithUpper(entries[i].name, typed_)) {
          FocusItem(i);
          break;
        }
      e.Clear();
      return;
    }
    if (ch == 0) typed_.clear();
  }
  ListViewer::HandleEvent(e);
}

// ---- FileInfoPane ----

FileInfoPane::FileInfoPane(const Rect& bounds) : View(bounds) {}

void FileInfoPane::Draw() {
  uint8_t c = Color(28);
  for (int y = 0; y < size.y; ++y) WriteChar(0, y, ' ', c, size.x);
  if (!entry) {
    WriteTextFit(1, 0, header, c, size.x - 1);
    return;
  }
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  unsigned date = entry->datetime >> 16, time = entry->datetime & 0xFFFF;
  unsigned year = 1980 + (date >> 9), month = (date >> 5) & 15, day = date & 31;
  unsigned hour = time >> 11, minute = (time >> 5) & 63;
  const char* mon = kMonths[(month >= 1 && month <= 12) ? month - 1 : 0];
  char ampm = hour >= 12 ? 'p' : 'a';
  unsigned h12 = hour % 12 == 0 ? 12 : hour % 12;
  char rest[96];
  if (entry->IsDir())
    std::snprintf(rest, sizeof rest, " %-9s %3s %2u, %4u  %2u:%02u%cm", "Directory", mon, day, year, h12, minute,
                  ampm);
  else
    std::snprintf(rest, sizeof rest, " %-9u %3s %2u, %4u  %2u:%02u%cm", entry->size, mon, day, year, h12, minute,
                  ampm);
  // The name in a field of 12 cells; one too long for the row beside its date takes the first row, whole.
  int nameCells = static_cast<int>(TextCells(entry->name).size());
  int field = std::max(nameCells, 12);
  int restCells = static_cast<int>(std::string_view(rest).size());
  if (1 + field + restCells <= size.x) {
    WriteTextFit(1, 0, header, c, size.x - 1);
    WriteText(1, 1, entry->name, c);
    WriteText(1 + field, 1, rest, c);
  } else {
    WriteTextFit(1, 0, entry->name, c, size.x - 1);
    WriteText(13, 1, rest, c);
  }
}

// ---- FileDialog ----

FileDialog::FileDialog(const std::string& wildcard, const std::string& title, const std::string& label,
                       uint16_t options, int historyId)
    : Dialog(Rect(0, 0, 49, 19), title), wildCard(wildcard) {
  this->options |= ofCentered;
  fileName = new InputLine(Rect(3, 3, 31, 4), kMaxPathLength);
  fileName->SetText(wildcard);
  Insert(fileName);
  Insert(new Label(Rect(2, 2, static_cast<int>(StripTildes(label).size()) + 3, 3), label, fileName));
  Insert(new History(Rect(31, 3, 34, 4), fileName, historyId));
  auto* bar = new ScrollBar(Rect(3, 14, 34, 15));
  Insert(bar);
  fileList = new FileList(Rect(3, 6, 34, 14), bar);
  Insert(fileList);
  Insert(new Label(Rect(2, 5, 8, 6), "~F~iles", fileList));
  struct B { uint16_t option; const char* title; uint16_t cmd; };
  static const B kButtons[] = {{fdOpenButton, "~O~pen", cmFileOpen}, {fdOKButton, "O~K~", cmFileOpen},
                               {fdReplaceButton, "~R~eplace", cmFileReplace}, {fdClearButton, "~C~lear", cmFileClear}};
  int y = 3;
  bool first = true;
  for (const B& b : kButtons)
    if (options & b.option) {
      Insert(new Button(Rect(35, y, 46, y + 2), b.title, b.cmd, first));
      first = false;
      y += 3;
    }
  Insert(new Button(Rect(35, y, 46, y + 2), "Cancel", cmCancel, first));
  y += 3;
  if (options & fdHelpButton) Insert(new Button(Rect(35, y, 46, y + 2), "Help", cmHelp, false));
  info = new FileInfoPane(Rect(1, 16, 48, 18));
  Insert(info);
  directory = ExpandPath(".");
  if (directory.back() != '/') directory += "/";
  if (!(options & fdNoLoadDir)) ReadDirectory();
  fileName->Select();
}

void FileDialog::ReadDirectory() {
  if (!fileList->ReadDirectory(directory, wildCard)) MessageBox("Too many files.", "", mfWarning | mfOKButton);
  info->header = directory + wildCard;
  if (fileList->range == 0) info->entry = nullptr;
  info->DrawView();
}

void FileDialog::SetDataRecord(const DataRecord& r) {
  Dialog::SetDataRecord(r);
  std::string text = fileName->data;
  if (HasWild(text)) {
    PathParts p = SplitPath(ExpandPath(text[0] == '/' || text[0] == '\\' ? text : directory + text));
    if (ValidDir(p.dir)) directory = p.dir;
    wildCard = p.name + p.ext;
    ReadDirectory();
    fileName->SetText(text);
    fileName->Select();
  }
}

DataRecord FileDialog::GetDataRecord() const { return {GetFileName()}; }

std::string FileDialog::GetFileName() const {
  std::string s = Trim(fileName->data);
  bool absolute = !s.empty() && (s[0] == '/' || s[0] == '\\' || (s.size() > 1 && s[1] == ':'));
  std::string full = ExpandPath(absolute ? s : directory + s);
  if (dos::IsDirectory(full)) return full;
  PathParts p = SplitPath(full), w = SplitPath(wildCard);
  if (!p.name.empty() && !p.ext.empty()) return full;
  if (p.name.empty() && p.ext.empty()) return p.dir + w.name + w.ext;
  if (p.name.empty()) return p.dir + w.name + p.ext;
  if (HasWild(p.name)) return p.dir + p.name + w.ext;
  std::string ext = w.ext;
  ext.erase(std::remove_if(ext.begin(), ext.end(), [](char c) { return c == '?' || c == '*'; }), ext.end());
  return p.dir + p.name + (ext.empty() ? "." : ext);
}

bool FileDialog::Valid(uint16_t command) {
  if (command == cmValid || command == cmCancel || command == cmFileClear) return true;
  if (command != cmFileOpen && command != cmFileReplace && command != cmOK) return true;
  std::string name = GetFileName();
  PathParts p = SplitPath(name);
  if (HasWild(name)) {
    if (!ValidDir(p.dir)) {
      ErrorBox("Invalid drive or directory.");
      fileName->Select();
      return false;
    }
    directory = p.dir;
    wildCard = p.name + p.ext;
    ReadDirectory();
    fileList->Select();
    return false;
  }
  if (dos::IsDirectory(name)) {
    if (!ValidDir(name)) {
      ErrorBox("Invalid drive or directory.");
      return false;
    }
    directory = name.back() == '/' ? name : name + "/";
    ReadDirectory();
    fileList->Select();
    return false;
  }
  // A device or a FIFO is no file to edit: said here, and the dialog stays open.
  if (std::string what = NotARegularFile(ExpandPath(name)); !what.empty()) {
    MessageBox("%s.", what, mfError | mfOKButton);
    fileName->Select();
    return false;
  }
  if (ValidFileName(name)) return true;
  ErrorBox("Invalid file name.");
  fileName->Select();
  return false;
}

void FileDialog::HandleEvent(Event& e) {
  Dialog::HandleEvent(e);
  if (e.what == evCommand && (e.command == cmFileOpen || e.command == cmFileReplace || e.command == cmFileClear)) {
    EndModal(e.command);
    e.Clear();
  } else if (e.what == evBroadcast && e.command == cmFileFocused && e.info) {
    auto* entry = static_cast<FileEntry*>(e.info);
    if (!fileName->GetState(sfFocused))
      fileName->SetText(entry->IsDir() ? entry->name + "/" + wildCard : entry->name);
    info->entry = entry;
    info->DrawView();
    e.Clear();
  } else if (e.what == evBroadcast && e.command == cmListItemSelected && e.info == fileList) {
    App()->PutEvent(Event::Command(cmFileOpen));
    e.Clear();
  }
}

// ---- Change directory ----

std::vector<std::pair<std::string, std::string>> MachineDrives() {
  std::vector<std::pair<std::string, std::string>> drives{{"/", "/"}};
  for (char d = 'A'; d <= 'Z'; ++d) {
    std::string var = std::string("DOS_DRIVE_") + d;
    const char* v = std::getenv(var.c_str());
    if (v && *v && dos::IsDirectory(v)) drives.push_back({std::string(1, d) + ":", ExpandPath(v)});
  }
  return drives;
}

void DirList::NewDirectory(const std::string& dir) {
  std::vector<std::string> lines{"Drives"};
  paths = {"Drives"};
  int focus = 0;
  if (dir == "Drives") {
    auto drives = MachineDrives();
    std::string cur = ExpandPath(".");
    size_t best = 0;
    for (size_t i = 0; i < drives.size(); ++i) {
      const char* lead = drives.size() == 1 ? "\xC0\xC4\xC4"
                         : i == 0           ? "\xC0\xC2\xC4"
                         : i + 1 == drives.size() ? " \xC0\xC4" : " \xC3\xC4";
      lines.push_back(lead + drives[i].first);
      paths.push_back(drives[i].second);
      // The current drive: the longest drive path that holds the current directory.
      if (cur.rfind(drives[i].second, 0) == 0 && drives[i].second.size() >= drives[best].second.size()) best = i;
    }
    focus = static_cast<int>(best) + 1;
  } else {
    lines.push_back("\xC0\xC4\xC2/");
    paths.push_back("/");
    std::string path = "/";
    int indent = 0;
    size_t i = 1;
    while (i < dir.size()) {
      size_t j = dir.find('/', i);
      if (j == std::string::npos) j = dir.size();
      std::string name = dir.substr(i, j - i);
      if (!name.empty()) {
        indent += 2;
        path += name + "/";
        lines.push_back(std::string(indent, ' ') + "\xC0\xC4\xC2" + name);
        paths.push_back(path);
      }
      i = j + 1;
    }
    focus = static_cast<int>(lines.size()) - 1;
    bool first = true;
    for (const dos::FileInfo& f : dos::ListDir(path + "*.*", dos::kAttrDirectory)) {
      if (!(f.attr & dos::kAttrDirectory) || f.name.empty() || f.name[0] == '.') continue;
      lines.push_back(std::string(indent + 2, ' ') + (first ? "\xC0\xC2\xC4" : " \xC3\xC4") + f.name);
      paths.push_back(path + f.name + "/");
      first = false;
    }
    // Close the last line.
    std::string& last = lines.back();
    size_t corner = last.find('\xC0');
    if (corner != std::string::npos && corner + 2 < last.size()) {
      last[corner + 1] = '\xC4';
      last[corner + 2] = '\xC4';
    } else if (size_t tee = last.find('\xC3'); tee != std::string::npos) {
      last[tee] = '\xC0';
    }
  }
  NewList(lines);
  FocusItem(focus);
}

ChDirDialog::ChDirDialog(uint16_t options, int historyId) : Dialog(Rect(0, 0, 48, 18), "Change Directory") {
  this->options |= ofCentered;
  dirInput = new InputLine(Rect(3, 3, 30, 4), kMaxPathLength);
  Insert(dirInput);
  Insert(new Label(Rect(2, 2, 17, 3), "Directory ~n~ame", dirInput));
  Insert(new History(Rect(30, 3, 33, 4), dirInput, historyId));
  auto* bar = new ScrollBar(Rect(32, 6, 33, 16));
  Insert(bar);
  dirList = new DirList(Rect(3, 6, 32, 16), bar);
  Insert(dirList);
  Insert(new Label(Rect(2, 5, 17, 6), "Directory ~t~ree", dirList));
  okButton = new Button(Rect(35, 6, 45, 8), "O~K~", cmOK, true);
  Insert(okButton);
  chDirButton = new Button(Rect(35, 9, 45, 11), "~C~hdir", cmChangeDirCmd, false);
  Insert(chDirButton);
  Insert(new Button(Rect(35, 12, 45, 14), "~R~evert", cmRevert, false));
  if (options & cdHelpButton) Insert(new Button(Rect(35, 15, 45, 17), "Help", cmHelp, false));
  if (!(options & cdNoLoadDir)) SetDirectory(ExpandPath("."));
  dirInput->Select();
}

void ChDirDialog::SetDirectory(const std::string& dir) {
  std::string d = dir == "Drives" ? dir : WithoutFinalSlash(dir);
  dirList->NewDirectory(d);
  dirInput->SetText(d);
}

Button* ChDirDialog::DefaultButton() {
  if (current == dirList) return chDirButton;
  return Dialog::DefaultButton();
}

bool ChDirDialog::Valid(uint16_t command) {
  if (command != cmOK) return true;
  std::string path = WithoutFinalSlash(ExpandPath(Trim(dirInput->data)));
  if (dos::ChangeDir(path) != dos::kOk) {
    ErrorBox("Invalid directory.");
    return false;
  }
  return true;
}

void ChDirDialog::HandleEvent(Event& e) {
  Dialog::HandleEvent(e);
  bool chdir = (e.what == evCommand && e.command == cmChangeDirCmd) ||
               (e.what == evBroadcast && e.command == cmListItemSelected && e.info == dirList);
  if (chdir) {
    if (dirList->range > 0) {
      const std::string& p = dirList->paths[dirList->focused];
      if (p == "Drives" || dos::IsDirectory(p)) SetDirectory(p);
    }
    dirList->Select();
    e.Clear();
  } else if (e.what == evCommand && e.command == cmRevert) {
    SetDirectory(dos::CurrentDir());
    dirList->Select();
    e.Clear();
  }
}

}  // namespace peltro
