// The toolkit's directory list: a framed, scrolling list of one directory's
// subdirectories and the files that match a mask. It reads the directory,
// draws itself and handles the moving keys; Enter on a directory goes into it.
// Run returns the command that ended it: select (Enter on a file), exit (Esc),
// error, or a command key the program added.
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/screen.h"

struct WindowRecord;

constexpr int kListSelect = 3, kListExit = 4, kListError = 5;

struct ListColors {
  uint8_t frame = 0x1F;
  uint8_t text = 0x1E;
  uint8_t highlight = 0x71;
};

// A date or time in a picture: a run of one letter is one field ("m" month in
// a date, minutes in a time; "d" day, "y" year, "h" hour, "s" seconds) as many
// digits wide as the run; a run that starts upper case has a blank for a
// leading zero; "t" gives "a" or "p" and makes the hours run 1 to 12.
std::string FormatDate(std::string_view picture, const std::tm& tm);
std::string FormatTime(std::string_view picture, const std::tm& tm);

class DirectoryList {
 public:
  DirectoryList() = default;
  ~DirectoryList() { Dispose(); }
  DirectoryList(const DirectoryList&) = delete;
  DirectoryList& operator=(const DirectoryList&) = delete;

  // Opens the framed window (1-based screen corners). False, with status(),
  // when the window cannot be opened or is too small for a line.
  bool Create(int left, int top, int right, int bottom, const ListColors& colors = {});
  void Dispose();
  int status() const { return status_; }

  void EnableMouse(bool on) { mouse_ = on; }
  void SetFormats(std::string dir_marker, std::string date_picture, std::string time_picture);
  // The directory and the file pattern, in DOS or native form ("C:\DL\*.ZIP").
  void SetMask(std::string_view mask);
  void AddCommand(uint16_t key, int command) { commands_.emplace_back(key, command); }

  int Run();
  // The error of the last read (a DOS error number) after a kListError.
  int ErrorNumber() const { return error_; }

  bool HasSelection() const { return selected_ < entries_.size(); }
  std::string SelectedName() const;  // name and extension
  std::string SelectedPath() const;  // with the list's directory
  bool SelectedIsDirectory() const;
  void RemoveSelected();
  // The directory is read again and the list redrawn on the next run (the
  // screen around it is taken as it is then).
  void Reread() {
    stale_ = true;
    under_name_.reset();
  }
  const std::string& Directory() const { return dir_; }
  const std::string& Pattern() const { return pattern_; }

 private:
  struct Entry {
    std::string name;
    bool directory = false;
    uint64_t size = 0;
    time_t mtime = 0;
  };
  bool ReadDirectory();
  void Draw();
  std::string Line(const Entry& e) const;
  void DrawWholeName();
  void MoveTo(size_t index);
  int Rows() const;
  int Width() const;
  void Enter(const std::string& dir);

  WindowRecord* window_ = nullptr;
  int left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
  ListColors colors_;
  int status_ = 0;
  int error_ = 0;
  bool mouse_ = false;
  bool stale_ = true;
  std::string marker_ = "<dir>", date_picture_ = "mm/dd/yy", time_picture_ = "hh:mm";
  std::string dir_ = ".", pattern_ = "*.*";
  std::vector<std::pair<uint16_t, int>> commands_;
  std::vector<Entry> entries_;
  size_t selected_ = 0, first_ = 0;
  std::optional<plat::SavedRect> under_name_;  // the rows the whole name covers
};
