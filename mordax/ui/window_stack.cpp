#include "mordax/ui/window_stack.h"

#include <string>
#include <vector>

namespace {

struct Stack {
  bool has_base = false;
  WindowRecord base;
  std::vector<std::unique_ptr<WindowRecord>> windows;
};

Stack& S() {
  static Stack s;
  return s;
}

void CentreIn(const TextRect& r, int row, std::string_view text, uint8_t attr) {
  int inner = r.right - r.left - 1;
  if (inner <= 0 || text.empty()) return;
  std::string_view cut = text.substr(0, inner);
  int col = r.left + 1 + (inner - static_cast<int>(cut.size())) / 2;
  FastWrite(cut, row, col, attr);
}

}  // namespace

void DrawFrame(const TextRect& r, uint8_t attr, std::string_view title, std::string_view hint) {
  int width = r.right - r.left + 1;
  std::string line(width, '\xCD');
  line.front() = '\xD5';
  line.back() = '\xB8';
  FastWrite(line, r.top, r.left, attr);
  line.front() = '\xD4';
  line.back() = '\xBE';
  FastWrite(line, r.bottom, r.left, attr);
  for (int row = r.top + 1; row < r.bottom; ++row) {
    FastWrite("\xB3", row, r.left, attr);
    FastWrite("\xB3", row, r.right, attr);
  }
  CentreIn(r, r.top, title, attr);
  CentreIn(r, r.bottom, hint, attr);
}

WindowRecord* OpenWindow(int left, int top, int right, int bottom, uint8_t attr, uint8_t frame_attr,
                         bool framed, std::string_view title) {
  Stack& s = S();
  if (static_cast<int>(s.windows.size()) >= kMaxWindows) return nullptr;
  auto w = std::make_unique<WindowRecord>();
  w->rect = {left, top, right, bottom};
  w->attr = attr;
  w->framed = framed;
  w->cursor = SaveCursor();
  w->saved = SaveRect(w->rect);
  if (framed) DrawFrame(w->rect, frame_attr, title);
  SelectWindow(w.get());
  ClrScr();
  s.windows.push_back(std::move(w));
  return s.windows.back().get();
}

void SelectWindow(const WindowRecord* w) {
  if (!w) return;
  const TextRect& r = w->rect;
  if (w->framed)
    Window(r.left + 1, r.top + 1, r.right - 1, r.bottom - 1);
  else
    Window(r.left, r.top, r.right, r.bottom);
  TextAttr = w->attr;
}

void CloseWindow(WindowRecord* w) {
  Stack& s = S();
  if (!w || s.windows.empty()) return;
  // Windows close in nested order; a record that is not on top is still
  // restored and taken out so that nothing leaks.
  RestoreRect(w->saved);
  CursorState cursor = w->cursor;
  for (auto it = s.windows.begin(); it != s.windows.end(); ++it) {
    if (it->get() == w) {
      s.windows.erase(it);
      break;
    }
  }
  SelectTopWindow();
  RestoreCursor(cursor);
}

void SetBaseWindow(const WindowRecord& w) {
  S().has_base = true;
  S().base = w;
}

int WindowDepth() { return static_cast<int>(S().windows.size()); }

WindowRecord* TopWindow() {
  Stack& s = S();
  if (!s.windows.empty()) return s.windows.back().get();
  return s.has_base ? &s.base : nullptr;
}

void SelectTopWindow() {
  if (WindowRecord* top = TopWindow())
    SelectWindow(top);
  else
    FullScreenWindow();
}

void ResetWindowStack() {
  S().windows.clear();
  S().has_base = false;
}
