// The standard file dialog ("Open file", "Save file as") and the
// change-directory dialog, on the machine's own paths: the root is "/", the
// separator "/", and names typed in DOS form are translated.
#pragma once
#include <string>
#include <vector>

#include "peltro/framework/dialogs.h"

namespace peltro {

// File dialog options.
enum : uint16_t {
  fdOKButton = 0x0001, fdOpenButton = 0x0002, fdReplaceButton = 0x0004, fdClearButton = 0x0008,
  fdHelpButton = 0x0010, fdNoLoadDir = 0x0100,
};
// Dialog-internal commands.
enum : uint16_t {
  cmFileOpen = 800, cmFileReplace = 801, cmFileClear = 802, cmFileInit = 803, cmChangeDirCmd = 804,
  cmRevert = 805, cmFileFocused = 806,
};
// Change-directory dialog options.
enum : uint16_t { cdNoLoadDir = 0x0001, cdHelpButton = 0x0002 };

constexpr size_t kMaxFileEntries = 16384;  // a list past this says "Too many files."

struct FileEntry {
  uint8_t attr = 0;
  uint32_t datetime = 0;  // packed DOS date (high word) and time
  uint32_t size = 0;
  std::string name;
  bool IsDir() const { return attr & 0x10; }
};

class FileList : public ListViewer {
 public:
  FileList(const Rect& bounds, ScrollBar* bar);
  std::string GetText(int item) const override;
  void FocusItem(int item) override;
  void HandleEvent(Event& e) override;
  void SetState(uint16_t flag, bool on) override;
  // Lists directory + wildcard; false when the list had to stop at its limit.
  bool ReadDirectory(const std::string& dir, const std::string& wildcard);
  std::vector<FileEntry> entries;

 private:
  std::string typed_;
};

class FileInfoPane : public View {
 public:
  explicit FileInfoPane(const Rect& bounds);
  void Draw() override;
  std::string header;  // the expanded directory and wildcard
  const FileEntry* entry = nullptr;
};

class FileDialog : public Dialog {
 public:
  FileDialog(const std::string& wildcard, const std::string& title, const std::string& label, uint16_t options,
             int historyId);
  void HandleEvent(Event& e) override;
  bool Valid(uint16_t command) override;
  void SetDataRecord(const DataRecord& r) override;
  DataRecord GetDataRecord() const override;
  // The input line's text made into a full path, completed from the wildcard.
  std::string GetFileName() const;
  void ReadDirectory();

  InputLine* fileName;
  FileList* fileList;
  FileInfoPane* info;
  std::string directory;  // ends with "/"
  std::string wildCard;
};

class DirList : public ListBox {
 public:
  DirList(const Rect& bounds, ScrollBar* bar) : ListBox(bounds, 1, bar) {}
  // The tree down to dir and its subdirectories, or the drives for "Drives".
  void NewDirectory(const std::string& dir);
  std::vector<std::string> paths;
};

class ChDirDialog : public Dialog {
 public:
  ChDirDialog(uint16_t options, int historyId);
  void HandleEvent(Event& e) override;
  bool Valid(uint16_t command) override;
  Button* DefaultButton() override;
  void SetDirectory(const std::string& dir);

  InputLine* dirInput;
  DirList* dirList;
  Button* okButton;
  Button* chDirButton;
};

// The drives the change-directory tree offers: "/" and every DOS_DRIVE_X that is set.
std::vector<std::pair<std::string, std::string>> MachineDrives();  // (shown text, path)

}  // namespace peltro
