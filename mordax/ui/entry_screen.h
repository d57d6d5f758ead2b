// The toolkit's entry screen: string fields with their prompts in a framed
// window. Enter, Tab and the cursor keys move between fields, each field's
// check runs when the cursor leaves it (a failed check beeps and keeps the
// cursor there), Ctrl-Enter or F10 ends the screen and keeps the edits, Esc ends it
// at once.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct WindowRecord;

constexpr int kEntrySaved = 1, kEntryEscaped = 2, kEntryError = 3;

struct EntryField {
  std::string prompt;
  // Rows and columns relative to the window: row 1 and column 1 are its frame.
  int prompt_row = 1, prompt_col = 1;
  int row = 1, col = 1, width = 1;
  // One picture character a position: 'X' any character, '9' a digit, '!' any, upper-cased.
  std::string picture;
  std::string* value = nullptr;
  // Run when the cursor leaves the field (not on Esc); it may change the text.
  std::function<bool(std::string& text)> check;
};

class EntryScreen {
 public:
  EntryScreen() = default;
  ~EntryScreen() { Close(); }
  EntryScreen(const EntryScreen&) = delete;
  EntryScreen& operator=(const EntryScreen&) = delete;

  bool Create(int left, int top, int right, int bottom, std::string_view title, std::string_view hint,
              uint8_t attr = 0x1F, uint8_t field_attr = 0x70);
  void Close();
  void AddField(EntryField field) { fields_.push_back(std::move(field)); }
  // Edits the strings in place until Ctrl-Enter or F10 (kEntrySaved) or Esc (kEntryEscaped).
  int Run();

 private:
  void DrawField(size_t i, bool current);
  bool Accepts(const EntryField& f, size_t pos, uint8_t& c) const;
  WindowRecord* window_ = nullptr;
  int left_ = 0, top_ = 0;
  uint8_t attr_ = 0x1F, field_attr_ = 0x70;
  std::vector<EntryField> fields_;
};
