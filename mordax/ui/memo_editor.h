// The toolkit's text editor on a file, in a framed window: the moving keys,
// typing (insert), Enter, Backspace and Del. Esc is the quit command, Ctrl-U
// the abort command; the caller saves on quit when the text changed.
#pragma once
#include <string>
#include <vector>

struct WindowRecord;

constexpr int kMemoQuit = 1, kMemoAbort = 2, kMemoError = 3;

class MemoEditor {
 public:
  MemoEditor() = default;
  ~MemoEditor() { Close(); }
  MemoEditor(const MemoEditor&) = delete;
  MemoEditor& operator=(const MemoEditor&) = delete;

  bool Create(int left, int top, int right, int bottom, uint8_t attr = 0x1F);
  void Close();
  int status() const { return status_; }
  // Loads the file; a file that does not exist gives an empty text.
  // False (status() a DOS error number) when it exists but cannot be read.
  bool Load(const std::string& name);
  // Writes the text with CR LF line ends; false when it cannot be written.
  bool Save();
  int Run();
  bool Changed() const { return changed_; }
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  void Draw();
  int Rows() const;
  int Cols() const;
  WindowRecord* window_ = nullptr;
  uint8_t attr_ = 0x1F;
  int status_ = 0;
  std::string name_;
  std::vector<std::string> lines_{""};
  size_t row_ = 0, col_ = 0, top_line_ = 0, first_col_ = 0;
  bool changed_ = false;
};
