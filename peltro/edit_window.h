// Files and windows for the editor core: the FileEditor that loads and saves
// a text with ".BAK" backups and keeps its buffer in the EditBufferArea, the
// EditWindow that frames one with scroll bars, and the PositionIndicator that
// shows line, column and the modified mark.
#pragma once
#include <string>

#include "peltro/buffer_area.h"
#include "peltro/editor.h"
#include "peltro/framework/window.h"

namespace peltro {

class PositionIndicator : public View {
 public:
  explicit PositionIndicator(const Rect& bounds);
  void Draw() override;
  void SetState(uint16_t flag, bool on) override;
  // Colours 1 and 2 are the window's entries 2 and 3.
  uint8_t Color(int index) const override { return View::Color(index + 1); }
  void SetValue(Point location, bool modified);
  static constexpr int kWidth = 14;
  Point location{-1, -1};
  bool modified = false;
  // The view to its right that moves over when the numbers need more room.
  View* follower = nullptr;

 private:
  std::string Text() const;
  int TextColumn() const;
};

class FileEditor : public TextEditor {
 public:
  // Every FileEditor's buffer lives in this area (set up at start-up).
  static EditBufferArea* bufferArea;

  FileEditor(const Rect& bounds, ScrollBar* h, ScrollBar* v, PositionIndicator* ind, const std::string& fileName);
  ~FileEditor() override;

  void HandleEvent(Event& e) override;
  bool Valid(uint16_t command) override;
  void DoneBuffer() override;
  void InitBuffer() override;
  bool SetBufSize(uint32_t newSize) override;
  void UpdateCommands() override;
  void SetState(uint16_t flag, bool on) override;

  bool LoadFile();
  bool SaveFile();
  bool Save();
  bool SaveAs();
  // The buffer size for a text (with its undo stash) of n bytes: whole steps of 4096.
  static uint32_t BufferSizeFor(uint32_t n) { return (n + 4095) & ~4095u; }

  std::string FileName;  // full path; empty when untitled
  // The file may not be written: Save asks for another name.
  bool ReadOnly = false;

  // What stood on disk under FileName when it was last read or written, to notice another program's change.
  struct DiskStamp {
    bool exists = false;
    uint64_t device = 0, inode = 0, size = 0;
    int64_t seconds = 0, nanoseconds = 0;
    bool operator==(const DiskStamp&) const = default;
  };
  static DiskStamp StampOf(const std::string& path);
  DiskStamp diskStamp;
  // Whether the file on disk is no longer what was last read or written.
  bool ChangedOnDisk() const { return !FileName.empty() && StampOf(FileName) != diskStamp; }
  // The backup of a file: its whole name with ".BAK" after it ("" for a file whose own extension is ".BAK").
  static std::string BackupName(const std::string& path);

 private:
  // A file that was not there; created tells whether it was begun (and then taken away again).
  bool WriteNewFile(const std::string& path, std::string& why, bool& created);
  bool WriteInPlace(const std::string& path, std::string& why);
  // Writes the text's bytes [from, to) at the same offsets of the file.
  bool WriteText(int fd, uint32_t from, uint32_t to, int& err);
  void CheckDisk();
  DiskStamp keptStamp_;  // a change on disk the user chose not to read: not offered again
};

class EditWindow : public Window {
 public:
  EditWindow(const Rect& bounds, const std::string& fileName, int number);
  void HandleEvent(Event& e) override;
  void Close() override;
  std::string GetTitle(int maxSize) const override;
  FileEditor* editor;
};

}  // namespace peltro
