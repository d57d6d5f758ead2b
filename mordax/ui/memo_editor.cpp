#include "mordax/ui/memo_editor.h"

#include <algorithm>

#include "mordax/ui/input.h"
#include "mordax/ui/text_window.h"
#include "mordax/ui/window_stack.h"
#include "platform/dosfs.h"
#include "platform/keyboard.h"

namespace {
constexpr int kNoWindow = 8;
constexpr uint16_t kAbortKey = 0x1615;  // Ctrl-U
constexpr size_t kMaxLine = 255;
}  // namespace

bool MemoEditor::Create(int left, int top, int right, int bottom, uint8_t attr) {
  Close();
  attr_ = attr;
  status_ = 0;
  if (right - left < 2 || bottom - top < 2) {
    status_ = kNoWindow;
    return false;
  }
  window_ = OpenWindow(left, top, right, bottom, attr, attr, true, "");
  if (!window_) {
    status_ = kNoWindow;
    return false;
  }
  return true;
}

void MemoEditor::Close() {
  if (window_) CloseWindow(window_);
  window_ = nullptr;
}

int MemoEditor::Rows() const { return window_->rect.bottom - window_->rect.top - 1; }
int MemoEditor::Cols() const { return window_->rect.right - window_->rect.left - 1; }

bool MemoEditor::Load(const std::string& name) {
  name_ = name;
  lines_.assign(1, "");
  row_ = col_ = top_line_ = first_col_ = 0;
  changed_ = false;
  std::string data;
  int rc = plat::dos::ReadWholeFile(name, data);
  if (rc == plat::dos::kFileNotFound || rc == plat::dos::kPathNotFound) return true;
  if (rc != plat::dos::kOk) {
    status_ = rc;
    return false;
  }
  lines_.clear();
  std::string line;
  for (char c : data) {
    if (c == '\n') {
      lines_.push_back(line);
      line.clear();
    } else if (c != '\r' && c != 0x1A) {
      line.push_back(c);
    }
  }
  if (!line.empty() || lines_.empty()) lines_.push_back(line);
  return true;
}

bool MemoEditor::Save() {
  std::string data;
  for (const std::string& l : lines_) data += l + "\r\n";
  int rc = plat::dos::WriteWholeFile(name_, data);
  if (rc != plat::dos::kOk) {
    status_ = rc;
    return false;
  }
  changed_ = false;
  return true;
}

void MemoEditor::Draw() {
  const TextRect& r = window_->rect;
  if (row_ < top_line_) top_line_ = row_;
  if (row_ >= top_line_ + size_t(Rows())) top_line_ = row_ - size_t(Rows()) + 1;
  if (col_ < first_col_) first_col_ = col_;
  if (col_ >= first_col_ + size_t(Cols())) first_col_ = col_ - size_t(Cols()) + 1;
  for (int i = 0; i < Rows(); ++i) {
    size_t n = top_line_ + size_t(i);
    std::string text = n < lines_.size() && first_col_ < lines_[n].size() ? lines_[n].substr(first_col_) : "";
    text.resize(size_t(Cols()), ' ');
    FastWrite(text, r.top + 1 + i, r.left + 1, attr_);
  }
  GotoXY(int(col_ - first_col_) + 1, int(row_ - top_line_) + 1);
}

int MemoEditor::Run() {
  if (!window_) return kMemoError;
  NormalCursor();
  for (;;) {
    Draw();
    plat::KeyEvent k = ReadKeyEvent();
    namespace key = plat::key;
    std::string& line = lines_[row_];
    const size_t page = size_t(std::max(1, Rows() - 1));
    switch (k.word) {
      case key::Esc: return kMemoQuit;
      case kAbortKey: return kMemoAbort;
      case key::Up: if (row_ > 0) --row_; break;
      case key::Down: if (row_ + 1 < lines_.size()) ++row_; break;
      case key::PgUp: row_ = row_ > page ? row_ - page : 0; break;
      case key::PgDn: row_ = std::min(lines_.size() - 1, row_ + page); break;
      case key::Left:
        if (col_ > 0) --col_;
        break;
      case key::Right: if (col_ < kMaxLine) ++col_; break;
      case key::Home: col_ = 0; break;
      case key::End: col_ = line.size(); break;
      case key::CtrlHome: row_ = col_ = 0; break;
      case key::CtrlEnd: row_ = lines_.size() - 1; col_ = lines_[row_].size(); break;
      case key::Enter: {
        std::string rest = col_ < line.size() ? line.substr(col_) : "";
        if (col_ < line.size()) line.resize(col_);
        lines_.insert(lines_.begin() + long(row_) + 1, rest);
        ++row_;
        col_ = 0;
        changed_ = true;
        break;
      }
      case key::Backspace:
        if (col_ > 0) {
          if (col_ <= line.size()) line.erase(col_ - 1, 1);
          --col_;
          changed_ = true;
        } else if (row_ > 0) {
          col_ = lines_[row_ - 1].size();
          lines_[row_ - 1] += line;
          lines_.erase(lines_.begin() + long(row_));
          --row_;
          changed_ = true;
        }
        break;
      case key::Del:
        if (col_ < line.size()) {
          line.erase(col_, 1);
          changed_ = true;
        } else if (row_ + 1 < lines_.size()) {
          line.resize(col_, ' ');
          line += lines_[row_ + 1];
          lines_.erase(lines_.begin() + long(row_) + 1);
          changed_ = true;
        }
        break;
      default: {
        uint8_t c = k.Char();
        if ((c < ' ' && c != '\t') || c == 0x7F || line.size() >= kMaxLine) break;
        if (col_ > line.size()) line.resize(col_, ' ');
        line.insert(col_, 1, char(c));
        ++col_;
        changed_ = true;
      }
    }
    if (col_ > kMaxLine) col_ = kMaxLine;
  }
}
