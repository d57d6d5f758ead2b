// An application with one edit window over a small buffer area, keys sent
// through the application as the event loop would, and the dialog hook
// answered from a script.
#pragma once
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "framework/support/driver.h"
#include "peltro/edit_window.h"
#include "peltro/framework/app.h"
#include "platform/cp437.h"
#include "platform/machine.h"

namespace peltro::testing {

// The editor's rows on the screen, as the user sees them.
inline std::string ScreenRow(plat::Machine& m, EditWindow* w, int row) {
  Point g = w->editor->MakeGlobal({0, row});
  std::string out;
  for (int x = 0; x < w->editor->size.x; ++x) {
    plat::Cell c = m.screen.Get(g.y, g.x + x);
    if (c.wide == plat::Cell::kWideRight) continue;
    plat::AppendUtf8(out, c.Glyph());
    for (char32_t m : c.Marks()) plat::AppendUtf8(out, m);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

struct HookCall {
  int code;
  std::string info;  // the file name, or "col,row" for the replace prompt
};

class EditorFixture : public ::testing::Test {
 protected:
  plat::Machine machine;
  std::unique_ptr<EditBufferArea> area;
  Application* app = nullptr;
  EditWindow* win = nullptr;
  FileEditor* ed = nullptr;
  std::vector<HookCall> calls;
  std::deque<uint16_t> answers;  // what the hook answers, in turn (Cancel when empty)

  void SetUp() override { Start(8192); }
  void TearDown() override {
    delete app;
    FileEditor::bufferArea = nullptr;
    ResetEditorState();
  }

  // An area of that many paragraphs, growing up to the limit.
  void Start(size_t paragraphs, size_t limit = EditBufferArea::kNoLimit) {
    ResetEditorState();
    area = std::make_unique<EditBufferArea>(paragraphs, limit);
    FileEditor::bufferArea = area.get();
    app = new Application(nullptr, nullptr);
    EditorDialogHook = [this](int code, void* info) -> uint16_t {
      HookCall c{code, ""};
      if (info && (code >= edReadError && code <= edSaveModify)) c.info = *static_cast<std::string*>(info);
      if (info && (code == edSaveAs || code == edReadOnly || code == edOverwrite || code == edNotAFile ||
                   code == edDiskChangedSave || code == edDiskChangedReload))
        c.info = *static_cast<std::string*>(info);
      if (info && code == edReplacePrompt) {
        auto* p = static_cast<Point*>(info);
        c.info = std::to_string(p->x) + "," + std::to_string(p->y);
      }
      calls.push_back(c);
      if (answers.empty()) return cmCancel;
      uint16_t a = answers.front();
      answers.pop_front();
      if (code == edSaveAs && info && !pendingName.empty()) *static_cast<std::string*>(info) = pendingName;
      if (code == edFind && info) static_cast<FindRecord*>(info)->find = pendingFind;
      return a;
    };
    win = OpenWindow("");
    ed = win ? win->editor : nullptr;
  }

  EditWindow* OpenWindow(const std::string& name) {
    auto* w = static_cast<EditWindow*>(app->ValidView(new EditWindow(app->desktop->GetExtent(), name, 0)));
    if (w) app->desktop->Insert(w);
    return w;
  }

  // Text loaded as a file would be: cursor at the top, not modified.
  void SetText(const std::string& s, FileEditor* e = nullptr) {
    e = e ? e : ed;
    e->SetTextLength(0);  // the old text goes first: a smaller buffer must not move it
    ASSERT_TRUE(e->SetBufSize(static_cast<uint32_t>(s.size())));
    std::copy(s.begin(), s.end(), e->Storage + e->StorageSize - s.size());
    e->SetTextLength(static_cast<uint32_t>(s.size()));
  }

  void Press(uint16_t word, uint8_t shift = 0) {
    machine.keyboard.SetShiftState(shift);
    Event e;
    e.what = evKeyDown;
    e.keyCode = word;
    e.shift = shift;
    app->HandleEvent(e);
    machine.keyboard.SetShiftState(0);
  }
  void PressAll(std::initializer_list<uint16_t> words, uint8_t shift = 0) {
    for (uint16_t w : words) Press(w, shift);
  }
  // Typed characters as the terminal gives them: the Unicode character with
  // its CP437 key word ('?' when CP437 lacks it).
  void TypeUnicode(std::u32string_view s) {
    for (char32_t c : s) {
      Event e;
      e.what = evKeyDown;
      int b = plat::UnicodeToCp437(c);
      e.keyCode = static_cast<uint16_t>(b < 0 ? '?' : b);
      e.text = c;
      app->HandleEvent(e);
    }
  }
  void TypeText(const std::string& s) {
    for (unsigned char c : s) Press(c == '\r' ? plat::key::Enter : c);
  }
  void Command(uint16_t cmd) {
    Event e = Event::Command(cmd);
    app->HandleEvent(e);
  }
  std::vector<int> Codes() const {
    std::vector<int> v;
    for (const HookCall& c : calls) v.push_back(c.code);
    return v;
  }

  std::string pendingName;  // the name a Save As answer gives
  std::string pendingFind;  // the text a Find answer gives
};

}  // namespace peltro::testing
