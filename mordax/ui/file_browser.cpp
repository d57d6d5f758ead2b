#include "mordax/ui/file_browser.h"

#include <algorithm>

#include "mordax/ui/input.h"
#include "mordax/ui/message_line.h"
#include "mordax/ui/text_window.h"
#include "mordax/ui/window_stack.h"
#include "platform/dosfs.h"
#include "platform/keyboard.h"

bool FileBrowser::Create(int left, int top, int right, int bottom, size_t buffer_size,
                         uint8_t text_attr, uint8_t frame_attr) {
  Erase();
  if (right - left < 2 || bottom - top < 2 || buffer_size == 0) return false;
  left_ = left, top_ = top, right_ = right, bottom_ = bottom;
  text_attr_ = text_attr, frame_attr_ = frame_attr;
  buffer_size_ = buffer_size;
  window_ = OpenWindow(left, top, right, bottom, text_attr, frame_attr, true, "");
  return window_ != nullptr;
}

void FileBrowser::Erase() {
  if (window_) CloseWindow(window_);
  window_ = nullptr;
}

int FileBrowser::Open(const std::string& name) {
  plat::dos::File f;
  if (int rc = f.Open(name, plat::dos::File::kRead); rc != plat::dos::kOk) return rc;
  name_ = std::string(plat::dos::FileNamePart(name));
  path_ = f.path();
  lines_.clear();
  top_line_ = first_col_ = 0;
  return plat::dos::kOk;
}

bool FileBrowser::Load() {
  DrawStatus(true);
  plat::dos::File f;
  if (f.Open(path_, plat::dos::File::kRead) != plat::dos::kOk) return false;
  std::string data(std::min<size_t>(buffer_size_, 1 << 20), '\0');
  std::string line;
  size_t total = 0;
  lines_.clear();
  while (total < buffer_size_) {
    size_t got = 0;
    size_t want = std::min(data.size(), buffer_size_ - total);
    if (f.Read(data.data(), want, got) != plat::dos::kOk) return false;
    if (got == 0) break;
    total += got;
    for (size_t i = 0; i < got; ++i) {
      char c = data[i];
      if (c == '\n') {
        lines_.push_back(std::move(line));
        line.clear();
      } else if (c == '\r') {
        // line ends are CR LF or LF; a lone CR is dropped too
      } else if (c == '\t') {
        line.append(8 - line.size() % 8, ' ');
      } else {
        line.push_back(c == '\0' ? ' ' : c);
      }
    }
  }
  if (!line.empty() || lines_.empty()) lines_.push_back(std::move(line));
  return true;
}

void FileBrowser::DrawStatus(bool working) {
  if (!status_line_) return;
  std::string text = " " + name_;
  if (working) {
    text += "  Working...";
  } else {
    text += "   Line " + std::to_string(Line()) + " of " + std::to_string(lines_.size()) +
            "   Col " + std::to_string(Column());
  }
  text.resize(80, ' ');
  FastWrite(text, kMessageRow, 1, kStatusColor);
}

void FileBrowser::Draw() {
  for (int r = 0; r < Rows(); ++r) {
    size_t i = top_line_ + size_t(r);
    std::string text;
    if (i < lines_.size() && first_col_ < lines_[i].size()) text = lines_[i].substr(first_col_, size_t(Width()));
    text.resize(size_t(Width()), ' ');
    FastWrite(text, top_ + 1 + r, left_ + 1, text_attr_);
  }
  DrawStatus(false);
}

int FileBrowser::Run() {
  if (!window_) return kBrowseError;
  if (lines_.empty() && !Load()) return kBrowseError;
  DrawFrame(window_->rect, frame_attr_, " " + name_ + " ");
  const size_t page = size_t(std::max(1, Rows() - 1));
  for (;;) {
    const size_t last_top = lines_.size() > size_t(Rows()) ? lines_.size() - size_t(Rows()) : 0;
    Draw();
    plat::KeyEvent k = ReadKeyEvent();
    namespace key = plat::key;
    switch (k.word) {
      case key::Esc: return kBrowseExit;
      case key::Up: if (top_line_ > 0) --top_line_; break;
      case key::Down: if (top_line_ < last_top) ++top_line_; break;
      case key::PgUp: top_line_ = top_line_ > page ? top_line_ - page : 0; break;
      case key::PgDn: top_line_ = std::min(last_top, top_line_ + page); break;
      case key::CtrlHome: top_line_ = 0; first_col_ = 0; break;
      case key::CtrlEnd: top_line_ = last_top; break;
      case key::Home: first_col_ = 0; break;
      case key::Left: if (first_col_ > 0) --first_col_; break;
      case key::Right: if (first_col_ < 255) ++first_col_; break;
      default: break;
    }
  }
}
