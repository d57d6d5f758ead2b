#include "mordax/ui/directory_list.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "mordax/ui/input.h"
#include "mordax/ui/message_line.h"
#include "mordax/ui/text_window.h"
#include "mordax/ui/window_stack.h"
#include "platform/dosfs.h"
#include "platform/keyboard.h"

namespace {

constexpr int kNoWindow = 8;  // the toolkit's "no memory for the window"
constexpr const char* kCutMark = "\xC2\xBB";  // '»', CP437's 0xAF

std::string FormatPicture(std::string_view picture, const std::tm& tm, bool is_time) {
  bool twelve = is_time && picture.find_first_of("tT") != std::string_view::npos;
  std::string out;
  for (size_t i = 0; i < picture.size();) {
    char c = picture[i];
    char lower = char(std::tolower(static_cast<unsigned char>(c)));
    size_t run = 1;
    while (i + run < picture.size() &&
           std::tolower(static_cast<unsigned char>(picture[i + run])) == lower)
      ++run;
    int value = -1;
    switch (lower) {
      case 'm': value = is_time ? tm.tm_min : tm.tm_mon + 1; break;
      case 'd': value = tm.tm_mday; break;
      case 'y': value = run >= 4 ? tm.tm_year + 1900 : (tm.tm_year + 1900) % 100; break;
      case 'h': value = twelve ? (tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12) : tm.tm_hour; break;
      case 's': value = tm.tm_sec; break;
      case 't': out += tm.tm_hour < 12 ? 'a' : 'p'; i += run; continue;
      default: break;
    }
    if (value < 0 || (!is_time && lower == 'h') || (!is_time && lower == 's')) {
      out.append(picture.substr(i, run));
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%0*d", int(run), value);
      std::string field = buf + (std::char_traits<char>::length(buf) - run);
      if (std::isupper(static_cast<unsigned char>(c)) && field.size() > 1 && field[0] == '0')
        field[0] = ' ';
      out += field;
    }
    i += run;
  }
  return out;
}

// The parent of a native directory path ("/a/b" -> "/a", "/a" -> "/").
std::string Parent(const std::string& dir) {
  size_t slash = dir.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : dir.substr(0, slash);
}

}  // namespace

std::string FormatDate(std::string_view picture, const std::tm& tm) {
  return FormatPicture(picture, tm, false);
}

std::string FormatTime(std::string_view picture, const std::tm& tm) {
  return FormatPicture(picture, tm, true);
}

bool DirectoryList::Create(int left, int top, int right, int bottom, const ListColors& colors) {
  Dispose();
  colors_ = colors;
  left_ = left, top_ = top, right_ = right, bottom_ = bottom;
  status_ = 0;
  if (right - left < 2 || bottom - top < 2) {
    status_ = kNoWindow;
    return false;
  }
  window_ = OpenWindow(left, top, right, bottom, colors.text, colors.frame, true, "");
  if (!window_) {
    status_ = kNoWindow;
    return false;
  }
  stale_ = true;
  return true;
}

void DirectoryList::Dispose() {
  if (under_name_) RestoreRect(*under_name_);
  under_name_.reset();
  if (window_) CloseWindow(window_);
  window_ = nullptr;
}

void DirectoryList::SetFormats(std::string dir_marker, std::string date_picture,
                               std::string time_picture) {
  marker_ = std::move(dir_marker);
  date_picture_ = std::move(date_picture);
  time_picture_ = std::move(time_picture);
}

void DirectoryList::SetMask(std::string_view mask) {
  std::string native = plat::dos::ToNative(mask);
  if (plat::dos::IsDirectory(native)) native = plat::dos::JoinPath(native, "*.*");
  size_t slash = native.find_last_of('/');
  if (slash == std::string::npos) {
    dir_ = plat::dos::CurrentDir();
    pattern_ = native;
  } else {
    dir_ = slash == 0 ? "/" : plat::dos::Resolve(native.substr(0, slash));
    pattern_ = native.substr(slash + 1);
  }
  if (pattern_.empty()) pattern_ = "*.*";
  stale_ = true;
}

int DirectoryList::Rows() const { return bottom_ - top_ - 1; }
int DirectoryList::Width() const { return right_ - left_ - 1; }

bool DirectoryList::ReadDirectory() {
  entries_.clear();
  plat::dos::Search s;
  int rc = s.First(plat::dos::JoinPath(dir_, "*.*"), plat::dos::kAttrDirectory);
  if (rc != plat::dos::kOk && rc != plat::dos::kFileNotFound) {
    error_ = rc;
    return false;
  }
  std::vector<Entry> dirs, files;
  for (; rc == plat::dos::kOk; rc = s.Next()) {
    const plat::dos::FileInfo& f = s.Found();
    if (f.name == "." || f.name == "..") continue;
    if (f.attr & plat::dos::kAttrDirectory)
      dirs.push_back({f.name, true, 0, f.mtime});
    else if (plat::dos::WildcardMatch(pattern_, f.name))
      files.push_back({f.name, false, f.size, f.mtime});
  }
  if (dir_ != "/") entries_.push_back({"..", true, 0, 0});
  entries_.insert(entries_.end(), dirs.begin(), dirs.end());
  entries_.insert(entries_.end(), files.begin(), files.end());
  MoveTo(std::min(selected_, entries_.empty() ? 0 : entries_.size() - 1));
  stale_ = false;
  return true;
}

// The name takes what the date and time leave; a longer one takes the whole
// line in their place, and one longer still ends in a mark that says it goes
// on (the whole of it is shown below the frame).
std::string DirectoryList::Line(const Entry& e) const {
  const size_t width = size_t(Width());
  std::string when, at;
  if (e.mtime != 0) {
    std::tm tm{};
    localtime_r(&e.mtime, &tm);
    when = FormatDate(date_picture_, tm);
    at = FormatTime(time_picture_, tm);
  }
  std::string middle = e.directory ? marker_ : when;
  middle.resize(std::max(when.size(), marker_.size()), ' ');
  std::string tail = ' ' + middle + ' ' + at;
  // Names are as the screen shows them: a character CP437 lacks in its own cell.
  const size_t cells = ScreenCells(e.name);
  if (cells + tail.size() <= width) return e.name + std::string(width - tail.size() - cells, ' ') + tail;
  if (cells <= width) return e.name + std::string(width - cells, ' ');
  std::string cut = FitCells(e.name, width - 1);
  return cut + std::string(width - 1 - ScreenCells(cut), ' ') + kCutMark;
}

// The highlighted entry's whole name, when its line cannot hold it, on the
// rows under the frame; what they showed is put back once it is not needed.
void DirectoryList::DrawWholeName() {
  std::string name = HasSelection() ? entries_[selected_].name : std::string();
  const int first_row = bottom_ + 1;
  if (ScreenCells(name) <= size_t(Width()) || first_row > plat::kScreenRows) {
    if (under_name_) RestoreRect(*under_name_);
    under_name_.reset();
    return;
  }
  if (!under_name_) under_name_ = SaveRect({1, first_row, plat::kScreenCols, plat::kScreenRows});
  RestoreRect(*under_name_);
  const size_t cols = plat::kScreenCols;
  for (int row = first_row; row <= plat::kScreenRows && !name.empty(); ++row) {
    std::string piece = FitCells(name, cols);
    name.erase(0, piece.size());
    // A short name sits under the list; a long one starts at the left edge.
    int col = ScreenCells(piece) + size_t(left_) - 1 <= cols && row == first_row ? left_ : 1;
    FastWriteUtf8(piece, row, col, colors_.frame);
  }
}

void DirectoryList::MoveTo(size_t index) {
  selected_ = index;
  if (selected_ < first_) first_ = selected_;
  if (selected_ >= first_ + size_t(Rows())) first_ = selected_ - size_t(Rows()) + 1;
}

void DirectoryList::Draw() {
  if (!window_) return;
  // The title is the directory, cut from the left to fit the frame.
  std::string title = dir_;
  size_t room = size_t(std::max(0, Width() - 2));
  if (title.size() > room) title = "..." + title.substr(title.size() - room + 3);
  std::string hint;
  if (HasSelection() && !entries_[selected_].directory)
    hint = std::to_string(entries_[selected_].size) + " bytes";
  DrawFrame(window_->rect, colors_.frame, title.empty() ? "" : " " + title + " ",
            hint.empty() ? "" : " " + hint + " ");
  for (int r = 0; r < Rows(); ++r) {
    size_t i = first_ + size_t(r);
    std::string text = i < entries_.size() ? Line(entries_[i]) : std::string(size_t(Width()), ' ');
    FastWriteUtf8(text, top_ + 1 + r, left_ + 1, i == selected_ ? colors_.highlight : colors_.text);
  }
  DrawWholeName();
}

void DirectoryList::Enter(const std::string& dir) {
  std::string came_from = dir_;
  dir_ = dir;
  selected_ = first_ = 0;
  if (!ReadDirectory()) {
    dir_ = came_from;  // the list stays where it was
    Beep();
    ReadDirectory();
  }
}

int DirectoryList::Run() {
  if (!window_) return kListError;
  if (stale_ && !ReadDirectory()) return kListError;
  for (;;) {
    Draw();
    const size_t page = size_t(std::max(1, Rows() - 1));
    const size_t last = entries_.empty() ? 0 : entries_.size() - 1;
    if (mouse_ && !WaitKeyOrButton()) {
      MouseButtonEvent b = TakeMouseButton();
      if (b.button == plat::kMouseRight) return kListExit;
      int row = b.row - (top_ + 1);
      if (b.col > left_ && b.col < right_ && row >= 0 && row < Rows() &&
          first_ + size_t(row) < entries_.size()) {
        size_t hit = first_ + size_t(row);
        if (hit != selected_) {
          MoveTo(hit);
          continue;
        }
        // A press on the highlighted entry picks it, as Enter does.
        if (entries_[hit].directory) {
          Enter(entries_[hit].name == ".." ? Parent(dir_) : plat::dos::JoinPath(dir_, entries_[hit].name));
          continue;
        }
        return kListSelect;
      }
      continue;
    }
    plat::KeyEvent k = ReadKeyEvent();
    namespace key = plat::key;
    switch (k.word) {
      case key::Up: if (selected_ > 0) MoveTo(selected_ - 1); continue;
      case key::Down: if (selected_ < last) MoveTo(selected_ + 1); continue;
      case key::PgUp: MoveTo(selected_ > page ? selected_ - page : 0); continue;
      case key::PgDn: MoveTo(std::min(last, selected_ + page)); continue;
      case key::Home: case key::CtrlHome: MoveTo(0); continue;
      case key::End: case key::CtrlEnd: MoveTo(last); continue;
      case key::Esc: return kListExit;
      default: break;
    }
    for (auto [word, command] : commands_) {
      if (k.word != word) continue;
      if (!HasSelection()) {
        Beep();
        break;
      }
      return command;
    }
    if (k.word == key::Enter) {
      if (!HasSelection()) {
        Beep();
      } else if (entries_[selected_].directory) {
        const std::string& name = entries_[selected_].name;
        Enter(name == ".." ? Parent(dir_) : plat::dos::JoinPath(dir_, name));
      } else {
        return kListSelect;
      }
      continue;
    }
    // A typed character moves to the next entry that starts with it.
    if (uint8_t c = k.Char(); c > ' ' && c < 0x7F && !entries_.empty()) {
      for (size_t step = 1; step <= entries_.size(); ++step) {
        size_t i = (selected_ + step) % entries_.size();
        if (std::toupper(static_cast<unsigned char>(entries_[i].name[0])) == std::toupper(c)) {
          MoveTo(i);
          break;
        }
      }
    }
  }
}

std::string DirectoryList::SelectedName() const {
  return HasSelection() ? entries_[selected_].name : std::string();
}

std::string DirectoryList::SelectedPath() const {
  return HasSelection() ? plat::dos::JoinPath(dir_, entries_[selected_].name) : std::string();
}

bool DirectoryList::SelectedIsDirectory() const {
  return HasSelection() && entries_[selected_].directory;
}

void DirectoryList::RemoveSelected() {
  if (!HasSelection()) return;
  entries_.erase(entries_.begin() + long(selected_));
  if (selected_ >= entries_.size() && selected_ > 0) --selected_;
  if (first_ > selected_) first_ = selected_;
}
