// The toolkit's file browser: a read-only view of a text file in a framed
// window, scrolled with the moving keys, with a status line on screen row 1
// (the file's name, "Working..." while it loads, line and column). Esc ends it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct WindowRecord;

constexpr int kBrowseExit = 4, kBrowseError = 5;

class FileBrowser {
 public:
  FileBrowser() = default;
  ~FileBrowser() { Erase(); }
  FileBrowser(const FileBrowser&) = delete;
  FileBrowser& operator=(const FileBrowser&) = delete;

  // Opens the framed window (1-based corners); at most buffer_size bytes of a
  // file are held. False when the window cannot be opened.
  bool Create(int left, int top, int right, int bottom, size_t buffer_size,
              uint8_t text_attr = 0x1F, uint8_t frame_attr = 0x1F);
  // Checks that the file can be read; 0 or a DOS error number.
  int Open(const std::string& name);
  void SetStandardStatusLine() { status_line_ = true; }
  // Loads the file and lets the user look at it until Esc (kBrowseExit), or
  // kBrowseError when it cannot be read.
  int Run();
  // Closes the window and gives back the screen under it.
  void Erase();

  // Where the view stands, 1-based (the top line and the first column shown).
  int Line() const { return int(top_line_) + 1; }
  int Column() const { return int(first_col_) + 1; }

 private:
  bool Load();
  void Draw();
  void DrawStatus(bool working);
  int Rows() const { return bottom_ - top_ - 1; }
  int Width() const { return right_ - left_ - 1; }

  WindowRecord* window_ = nullptr;
  int left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
  uint8_t text_attr_ = 0x1F, frame_attr_ = 0x1F;
  size_t buffer_size_ = 0;
  bool status_line_ = false;
  std::string name_, path_;
  std::vector<std::string> lines_;  // tabs expanded, line ends taken off
  size_t top_line_ = 0, first_col_ = 0;
};
