#include "peltro/edit_window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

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

bool FileEditor::LoadFile() {
  dos::File f;
  // A file we may not write is still shown: it loads for reading, and the user is told.
  ReadOnly = MayNotWrite(FileName);
  if (ReadOnly || f.Open(FileName, dos::File::kReadWrite) != dos::kOk) {
    if (f.Open(FileName, dos::File::kRead) != dos::kOk) {
      ReadOnly = false;
      SetTextLength(0);
      return true;
    }
    ReadOnly = true;
  }
  int rc = dos::kOk;
  uint64_t size = 0;
  f.Size(size);
  bool ok = false;
  uint32_t length = 0;
  if (size > kMaxTextLength || !SetBufSize(static_cast<uint32_t>(size))) {
    Ask(edOutOfMemory, nullptr);
  } else {
    size_t got = 0, total = 0;
    while (total < size) {
      rc = f.Read(Storage + StorageSize - size + total, size - total, got);
      if (rc != dos::kOk && RetryAfter(rc, false)) continue;
      if (rc != dos::kOk || got == 0) break;
      total += got;
    }
    if (rc != dos::kOk || total != size) {
      Ask(edReadError, &FileName);
    } else {
      ok = true;
      length = static_cast<uint32_t>(size);
    }
  }
  f.Close();
  SetTextLength(length);
  if (ok && ReadOnly) Ask(edReadOnly, &FileName);
  return ok;
}

bool FileEditor::SaveFile() {
  // Through a symbolic link the file it names is written, and its backup made beside it.
  std::string target = FollowLinks(FileName);
  struct stat old {};
  bool hadFile = ::stat(target.c_str(), &old) == 0;
  if (hadFile && MayNotWrite(target)) {
    // Never replaced behind the user's back, even where its directory would let us.
    Ask(edCreateError, &FileName);
    return false;
  }
  if (SearchFlags & efBackupFiles) {
    PathParts p = SplitPath(target);
    std::string backup = p.dir + p.name + ".BAK";
    std::remove(backup.c_str());
    std::rename(target.c_str(), backup.c_str());
  }
  for (;;) {
    dos::File f;
    int rc = f.Create(target);
    if (rc != dos::kOk) {
      if (RetryAfter(rc, true)) continue;
      Ask(edCreateError, &FileName);
      return false;
    }
    if (hadFile) ::fchmod(f.fd(), old.st_mode & 07777);  // the new file keeps the old one's permissions
    rc = f.Write(Storage, CursorOffset);
    if (rc == dos::kOk) rc = f.Write(Storage + CursorOffset + GapLength, TextLength - CursorOffset);
    if (rc == dos::kOk) rc = f.Close();
    if (rc == dos::kOk) break;
    if (RetryAfter(rc, true)) continue;
    Ask(edWriteError, &FileName);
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
    // Another file of that name is replaced only when the user says so.
    if (chosen == FileName || !dos::Exists(chosen)) break;
    uint16_t answer = Ask(edOverwrite, &chosen);
    if (answer == cmYes) break;
    if (answer == cmCancel) return false;
  }
  FileName = chosen;
  ReadOnly = MayNotWrite(FileName);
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
  }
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
