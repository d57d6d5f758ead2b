// The editor's keystroke work on a full-size text: typing, cursor moves and a
// replace-all over 65520 bytes, each through the whole event path (key tables,
// edit, screen update). A keystroke must stay far below a frame (1 ms).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "peltro/edit_window.h"
#include "peltro/framework/app.h"
#include "platform/keyboard.h"
#include "platform/machine.h"

namespace {

using namespace peltro;
namespace key = plat::key;

// A text of 65520 bytes in lines of 64 (62 letters and CR LF), ending in blanks.
std::string FullText() {
  std::string line;
  for (int i = 0; i < 15; ++i) line += "abc ";
  line += "de\r\n";
  std::string t;
  while (t.size() + line.size() <= kMaxTextLength) t += line;
  t.append(kMaxTextLength - t.size(), ' ');
  return t;
}

struct Rig {
  plat::Machine machine;
  EditBufferArea area{8192};
  std::unique_ptr<Application> app;
  EditWindow* win = nullptr;
  Rig() {
    FileEditor::bufferArea = &area;
    app = std::make_unique<Application>(nullptr, nullptr);
    win = new EditWindow(app->desktop->GetExtent(), "", 0);
    app->desktop->Insert(win);
    Load(FullText());
  }
  ~Rig() {
    app.reset();
    FileEditor::bufferArea = nullptr;
  }
  void Load(const std::string& s) {
    FileEditor* e = win->editor;
    e->SetBufSize(static_cast<uint32_t>(s.size()));
    std::copy(s.begin(), s.end(), e->Storage + e->StorageSize - s.size());
    e->SetTextLength(static_cast<uint16_t>(s.size()));
  }
  void Key(uint16_t word) {
    Event e;
    e.what = evKeyDown;
    e.keyCode = word;
    app->HandleEvent(e);
  }
};

void BM_TypeAndBackspaceInTheMiddle(benchmark::State& state) {
  Rig rig;
  rig.win->editor->SetSelection(kMaxTextLength / 2 - 64, kMaxTextLength / 2 - 64, false);
  for (auto _ : state) {
    rig.Key('x');
    rig.Key(key::Backspace);
  }
  state.SetItemsProcessed(state.iterations() * 2);  // keystrokes
}
BENCHMARK(BM_TypeAndBackspaceInTheMiddle);

void BM_CursorMoves(benchmark::State& state) {
  Rig rig;
  const uint16_t keys[] = {key::Down, key::Right, key::PgDn, key::CtrlRight, key::Up, key::End,
                           key::PgUp, key::Home,  key::CtrlPgDn, key::CtrlPgUp};
  for (auto _ : state)
    for (uint16_t k : keys) rig.Key(k);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(keys)));
}
BENCHMARK(BM_CursorMoves);

void BM_ReplaceAllOverTheFullText(benchmark::State& state) {
  Rig rig;
  std::string text = FullText();
  for (auto _ : state) {
    state.PauseTiming();
    rig.Load(text);
    FindText = "abc";
    ReplaceText = "xyz";
    SearchFlags = efDoReplace | efReplaceAll;
    state.ResumeTiming();
    rig.win->editor->DoSearchReplace();
  }
  ResetEditorState();
}
BENCHMARK(BM_ReplaceAllOverTheFullText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
