#include "peltro/edit_window.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "peltro/framework/app.h"
#include "peltro/paths.h"
#include "platform/dosfs.h"

namespace peltro {

namespace dos = plat::dos;

EditBufferArea* FileEditor::bufferArea = nullptr;

namespace {
// A file the user may not write: no permission, or (for root, whom nothing
// stops) no write bit at all, which is how a file is made read-only.
bool MayNotWrite(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return ::access(path.c_str(), W_OK) != 0 || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// A disk error the user may mend (a write-protected or failing disk) is put to
// the critical-error prompt; true when the user chose Retry.
bool RetryAfter(int dosError, bool writing) {
  int code = dosError == dos::kWriteProtected ? 0 : dosError == dos::kGeneralFailure ? (writing ? 10 : 11) : -1;
  return code >= 0 && App() && App()->SystemError(code, dos::CurrentDrive());
}
}  // namespace

// ---- PositionIndicator ----

PositionIndicator::PositionIndicator(const Rect& bounds) : View(bounds) {
  growMode = gfGrowLoY | gfGrowHiY;
}

void PositionIndicator::Draw() {
  bool dragging = GetState(sfDragging);
  uint8_t c = dragging ? Color(2) : Color(1);
  WriteChar(0, 0, dragging ? 196 : 205, c, size.x);
  if (modified) WriteChar(0, 0, 15, c, 1);
  WriteStr(TextColumn(), 0, Text(), c);
}

std::string PositionIndicator::Text() const {
  return " " + std::to_string(location.y + 1) + ":" + std::to_string(location.x + 1) + " ";
}

// The colon stays in the 8th cell while the line number leaves room for it.
int PositionIndicator::TextColumn() const { return std::max(0, 7 - static_cast<int>(Text().find(':'))); }

void PositionIndicator::SetState(uint16_t flag, bool on) {
  bool was = GetState(sfDragging);
  View::SetState(flag, on);
  if ((flag & sfDragging) && was != on) DrawView();
}

void PositionIndicator::SetValue(Point loc, bool mod) {
  if (loc == location && mod == modified) return;
  location = loc;
  modified = mod;
  // Numbers too long for the usual width widen it, and the scroll bar beside it gives way.
  int width = std::max(kWidth, TextColumn() + static_cast<int>(Text().size()));
  if (width != size.x) {
    Locate(Rect(origin.x, origin.y, origin.x + width, origin.y + 1));
    if (follower) {
      Rect r = follower->GetBounds();
      follower->Locate(Rect(origin.x + width + 2, r.a.y, std::max(r.b.x, origin.x + width + 2), r.b.y));
    }
  }
  DrawView();
}

// ---- FileEditor ----

FileEditor::FileEditor(const Rect& bounds, ScrollBar* h, ScrollBar* v, PositionIndicator* ind,
                       const std::string& fileName)
    : TextEditor(DeferInit{}, bounds, h, v, ind) {
  Init(0);
  if (!fileName.empty()) {
    FileName = ExpandPath(fileName);
    if (isValid) isValid = LoadFile();
  }
}

FileEditor::~FileEditor() { DoneBuffer(); }

void FileEditor::InitBuffer() {
  if (bufferArea)
    bufferArea->NewBuffer(&Storage);
  else
    Storage = nullptr;
}

void FileEditor::DoneBuffer() {
  if (bufferArea && Storage) bufferArea->DisposeBuffer(&Storage);
}

bool FileEditor::SetBufSize(uint32_t n) {
  if (n > kMaxTextLength || !Storage) return false;
  uint32_t size = BufferSizeFor(n);
  if (size == StorageSize) return true;
  if (size > StorageSize && !bufferArea->SetBufferSize(&Storage, size)) return false;
  MoveUpperPart(size);
  if (size < StorageSize) bufferArea->SetBufferSize(&Storage, size);
  StorageSize = size;
  GapLength = StorageSize - TextLength;
  return true;
}

FileEditor::DiskStamp FileEditor::StampOf(const std::string& path) {
  DiskStamp d;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return d;
  d.exists = true;
  d.device = st.st_dev;
  d.inode = st.st_ino;
  d.size = static_cast<uint64_t>(st.st_size);
  d.seconds = st.st_mtim.tv_sec;
  d.nanoseconds = st.st_mtim.tv_nsec;
  return d;
}

std::string FileEditor::BackupName(const std::string& path) {
  // The whole name stays in it, so that "lf.txt" and "lf.c" never share a backup.
  if (dos::SameNameCaseBlind(SplitPath(path).ext, ".BAK")) return "";
  return path + ".BAK";
}

bool FileEditor::LoadFile() {
  // Not blocking: a FIFO under the name is refused, not waited on.
  int fd = ::open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) {  // a new file, made by the first save
      diskStamp = StampOf(FileName);
      return true;
    }
    std::string why = FileName + ": " + std::strerror(err);
    Ask(edReadError, &why);
    return false;
  }
  struct stat st {};
  ::fstat(fd, &st);
  if (std::string what = NotARegularFile(FileName, st.st_mode); !what.empty()) {
    ::close(fd);
    Ask(edNotAFile, &what);
    return false;
  }
  // Read to the end: files such as those of /proc say their size is 0.
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char chunk[65536];
  int err = 0;
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && RetryAfter(dos::ErrorFromErrno(errno), false)) continue;
    if (got < 0) err = errno;
    if (got <= 0) break;
    if (data.size() + static_cast<size_t>(got) > kMaxTextLength) {
      err = EFBIG;
      break;
    }
    data.append(chunk, static_cast<size_t>(got));
  }
  DiskStamp stamp = StampOf(FileName);
  ::close(fd);
  if (err != 0 && err != EFBIG) {
    std::string why = FileName + ": " + std::strerror(err);
    Ask(edReadError, &why);
    return false;
  }
  // The text held so far gives way only to a file read whole.
  SetTextLength(0);
  if (err == EFBIG || !SetBufSize(static_cast<uint32_t>(data.size()))) {
    Ask(edOutOfMemory, nullptr);
    return false;
  }
  diskStamp = stamp;
  std::copy(data.begin(), data.end(), Storage + StorageSize - data.size());
  SetTextLength(static_cast<uint32_t>(data.size()));
  Modified = false;
  // A file we may not write is still shown: it loads for reading, and the user is told.
  ReadOnly = MayNotWrite(FileName);
  if (ReadOnly) Ask(edReadOnly, &FileName);
  return true;
}

bool FileEditor::WriteText(int fd, uint32_t from, uint32_t to, int& err) {
  while (from < to) {
    // The text lies in two parts, before and after the gap.
    const uint8_t* p = from < CursorOffset ? Storage + from : Storage + GapLength + from;
    size_t n = (from < CursorOffset ? std::min(to, CursorOffset) : to) - from;
    ssize_t put = ::pwrite(fd, p, n, from);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && RetryAfter(dos::ErrorFromErrno(errno), true)) continue;
    if (put <= 0) {
      err = put < 0 ? errno : ENOSPC;
      return false;
    }
    from += static_cast<uint32_t>(put);
  }
  return true;
}

bool FileEditor::WriteNewFile(const std::string& path, std::string& why, bool& created) {
  int fd;
  for (;;) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno == EINTR) {
      if (fd >= 0) break;
      continue;
    }
    int err = errno;
    if (RetryAfter(dos::ErrorFromErrno(err), true)) continue;
    why = std::strerror(err);
    return false;
  }
  created = true;
  int err = 0;
  bool ok = WriteText(fd, 0, TextLength, err) && (::fsync(fd) == 0 || (err = errno, false));
  if (::close(fd) != 0 && ok) ok = false, err = errno;
  if (!ok) {
    // Nothing stood there before the save, and nothing half-written stays.
    ::unlink(path.c_str());
    why = std::string(std::strerror(err)) + "; no file was made";
  }
  return ok;
}

namespace {
// A copy of the file as it was, made under a temporary name beside the backup and then put in its place, so
// that an older backup stays whole until the new one is. Its failures are ignored: the save goes on.
void WriteBackup(const std::string& backup, const std::string& data, const struct stat& st) {
  std::string temp = backup + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return;
  bool ok = true;
  for (size_t done = 0; ok && done < data.size();) {
    ssize_t put = ::write(fd, data.data() + done, data.size() - done);
    if (put < 0 && errno == EINTR) continue;
    ok = put > 0;
    if (ok) done += static_cast<size_t>(put);
  }
  // The backup is no easier to read than the file: its owner, group and permissions.
  if (ok && ::fchown(fd, st.st_uid, st.st_gid) != 0 && ::geteuid() == 0) ok = false;
  ok = ok && ::fchmod(fd, st.st_mode & 0777) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), backup.c_str()) != 0) ::unlink(temp.c_str());
}
}  // namespace

bool FileEditor::WriteInPlace(const std::string& path, std::string& why) {
  // The file is written where it stands, so that its inode, owner, group, permissions, ACLs and other hard
  // links stay. Its old bytes are kept here until the new ones are safely on disk.
  std::string before;
  bool haveBefore = dos::ReadWholeFile(path, before) == dos::kOk;
  struct stat st {};
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  if (haveBefore && static_cast<uint64_t>(st.st_size) != before.size()) haveBefore = false;
  std::string backup = BackupName(path);
  if ((SearchFlags & efBackupFiles) && haveBefore && !backup.empty()) WriteBackup(backup, before, st);
  uint32_t newLength = TextLength;
  uint64_t oldLength = static_cast<uint64_t>(st.st_size);
  int err = 0;
  // What goes past the old end first: a disk that is full then fails before any old byte is touched.
  if (newLength > oldLength && !WriteText(fd, static_cast<uint32_t>(oldLength), newLength, err)) {
    bool back = ::ftruncate(fd, static_cast<off_t>(oldLength)) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    why = std::strerror(err);
    why += back ? "; the file is as it was" : "; the file has bytes too many at its end";
    return false;
  }
  bool ok = WriteText(fd, 0, static_cast<uint32_t>(std::min<uint64_t>(newLength, oldLength)), err);
  if (ok && newLength < oldLength && ::ftruncate(fd, newLength) != 0) ok = false, err = errno;
  if (ok && ::fsync(fd) != 0) ok = false, err = errno;
  if (!ok) {
    // The old bytes go back where they were: they took that room before.
    bool back = haveBefore;
    for (size_t done = 0; back && done < before.size();) {
      ssize_t put = ::pwrite(fd, before.data() + done, before.size() - done, static_cast<off_t>(done));
      if (put < 0 && errno == EINTR) continue;
      back = put > 0;
      if (back) done += static_cast<size_t>(put);
    }
    back = back && ::ftruncate(fd, static_cast<off_t>(oldLength)) == 0 && ::fsync(fd) == 0;
    why = std::strerror(err);
    if (back)
      why += "; the file is as it was";
    else
      why += backup.empty() ? "; the file may be damaged" : "; the file may be damaged, its backup is " + backup;
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    why = std::strerror(errno);
  }
  return ok;
}

bool FileEditor::SaveFile() {
  // Through a symbolic link the file it names is written, and its backup made beside it.
  std::string target = FollowLinks(FileName);
  struct stat old {};
  bool hadFile = ::stat(target.c_str(), &old) == 0;
  if (std::string what = hadFile ? NotARegularFile(FileName, old.st_mode) : ""; !what.empty()) {
    Ask(edNotAFile, &what);
    return false;
  }
  if (hadFile && MayNotWrite(target)) {
    // Never replaced behind the user's back, even where its directory would let us.
    Ask(edCreateError, &FileName);
    return false;
  }
  // A file that is gone loses nothing by being written again.
  if (hadFile && ChangedOnDisk() && Ask(edDiskChangedSave, &FileName) != cmYes) return false;
  std::string why;
  bool created = hadFile;
  bool ok = hadFile ? WriteInPlace(target, why) : WriteNewFile(target, why, created);
  // Whatever stands there now, a failed attempt put back included, is our own doing.
  diskStamp = keptStamp_ = StampOf(FileName);
  if (!ok) {
    std::string text = FileName + ": " + why;
    if (created)
      Ask(edWriteError, &text);
    else
      Ask(edCreateError, &FileName);
    return false;
  }
  Modified = false;
  ReadOnly = false;
  Update(1);
  return true;
}

bool FileEditor::Save() { return FileName.empty() || ReadOnly ? SaveAs() : SaveFile(); }

bool FileEditor::SaveAs() {
  std::string name = FileName;
  std::string chosen;
  for (;;) {
    if (Ask(edSaveAs, &name) == cmCancel) return false;
    chosen = ExpandPath(name);
    if (std::string what = NotARegularFile(chosen); !what.empty()) {
      Ask(edNotAFile, &what);
      continue;
    }
    // Another file of that name is replaced only when the user says so.
    if (chosen == FileName || !dos::Exists(chosen)) break;
    uint16_t answer = Ask(edOverwrite, &chosen);
    if (answer == cmYes) break;
    if (answer == cmCancel) return false;
  }
  FileName = chosen;
  ReadOnly = MayNotWrite(FileName);
  // What stands there now is what the user chose to replace.
  diskStamp = StampOf(FileName);
  if (owner) Message(owner, evBroadcast, cmUpdateTitle, nullptr);
  bool ok = SaveFile();
  if (IsClipboard()) FileName.clear();
  return ok;
}

bool FileEditor::Valid(uint16_t command) {
  if (command == cmValid) return isValid;
  if (!Modified) return true;
  uint16_t answer = FileName.empty() ? Ask(edSaveUntitled, nullptr) : Ask(edSaveModify, &FileName);
  if (answer == cmYes) return Save();
  if (answer == cmNo) {
    Modified = false;
    return true;
  }
  return false;
}

void FileEditor::HandleEvent(Event& e) {
  TextEditor::HandleEvent(e);
  if (e.what != evCommand) return;
  if (e.command == cmSave) {
    Save();
    e.Clear();
  } else if (e.command == cmSaveAs) {
    SaveAs();
    e.Clear();
  } else if (e.command == cmCheckDisk && (e.info == this || e.info == nullptr)) {
    CheckDisk();
    e.Clear();
  }
}

void FileEditor::SetState(uint16_t flag, bool on) {
  TextEditor::SetState(flag, on);
  // Asked once the activation is done, not in its midst.
  if ((flag & sfActive) && on && App() && !FileName.empty()) App()->PutEvent(Event::Command(cmCheckDisk, this));
}

void FileEditor::CheckDisk() {
  DiskStamp now = StampOf(FileName);
  if (FileName.empty() || now == diskStamp || now == keptStamp_ || !now.exists) return;
  if (Ask(edDiskChangedReload, &FileName) != cmYes) {
    keptStamp_ = now;  // a save still asks before it goes over the change
    return;
  }
  // What cannot be read leaves the text as it was (and is not offered again).
  keptStamp_ = now;
  if (!LoadFile()) return;
  keptStamp_ = diskStamp;
  DrawView();
  Update(1);
}

void FileEditor::UpdateCommands() {
  TextEditor::UpdateCommands();
  SetCmdState(cmSave, true);
  SetCmdState(cmSaveAs, true);
}

// ---- EditWindow ----

EditWindow::EditWindow(const Rect& bounds, const std::string& fileName, int number)
    : Window(bounds, "", number) {
  options |= ofTileable;
  int w = size.x, h = size.y;
  auto* hs = new ScrollBar(Rect(18, h - 1, w - 2, h));
  auto* vs = new ScrollBar(Rect(w - 1, 1, w, h - 1));
  auto* ind = new PositionIndicator(Rect(2, h - 1, 2 + PositionIndicator::kWidth, h));
  ind->follower = hs;
  for (View* v : {static_cast<View*>(hs), static_cast<View*>(vs), static_cast<View*>(ind)}) {
    v->Hide();
    Insert(v);
  }
  editor = new FileEditor(Rect(1, 1, w - 1, h - 1), hs, vs, ind, fileName);
  Insert(editor);
}

std::string EditWindow::GetTitle(int) const {
  if (editor->IsClipboard()) return "Clipboard";
  return editor->FileName.empty() ? "Untitled" : editor->FileName;
}

void EditWindow::Close() {
  if (editor->IsClipboard())
    Hide();
  else
    Window::Close();
}

void EditWindow::HandleEvent(Event& e) {
  Window::HandleEvent(e);
  if (e.what == evMouseWheel) {  // over the frame or a scroll bar: the text scrolls all the same
    editor->HandleEvent(e);
    return;
  }
  if (e.what == evBroadcast && e.command == cmUpdateTitle) {
    DrawView();
    e.Clear();
  }
}

}  // namespace peltro
