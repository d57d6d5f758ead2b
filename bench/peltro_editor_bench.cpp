// The editor's keystroke work on a text of the designed size (65520 bytes):
// typing, cursor moves and a replace-all, each through the whole event path
// (key tables, edit, screen update); and on a 20 MB file: opening it, a
// keystroke in its middle and saving it. A keystroke must stay below 1 ms.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "peltro/edit_window.h"
#include "peltro/framework/app.h"
#include "platform/keyboard.h"
#include "platform/machine.h"

namespace {

using namespace peltro;
namespace key = plat::key;

constexpr size_t kDesignedTextBytes = 65520;
constexpr size_t kLargeFileBytes = 20u << 20;

// A text of n bytes in lines of 64 (62 letters and the line end), ending in blanks.
std::string FullText(size_t n = kDesignedTextBytes, const char* lineEnd = "\r\n") {
  std::string line;
  for (int i = 0; i < 15; ++i) line += "abc ";
  line += std::string("de") + (lineEnd[1] ? "" : "f") + lineEnd;
  std::string t;
  t.reserve(n);
  while (t.size() + line.size() <= n) t += line;
  t.append(n - t.size(), ' ');
  return t;
}

// An application over a buffer area, keys sent through it as the event loop would.
struct AppRig {
  plat::Machine machine;
  EditBufferArea area{8192};
  std::unique_ptr<Application> app;
  AppRig() {
    FileEditor::bufferArea = &area;
    app = std::make_unique<Application>(nullptr, nullptr);
  }
  ~AppRig() {
    app.reset();
    FileEditor::bufferArea = nullptr;
  }
  EditWindow* Open(const std::string& path) {
    auto* w = new EditWindow(app->desktop->GetExtent(), path, 0);
    app->desktop->Insert(w);
    return w;
  }
  void Key(uint16_t word) {
    Event e;
    e.what = evKeyDown;
    e.keyCode = word;
    app->HandleEvent(e);
  }
};

// One untitled window holding the designed full-size text.
struct Rig : AppRig {
  EditWindow* win = Open("");
  Rig() { Load(FullText()); }
  void Load(const std::string& s) {
    FileEditor* e = win->editor;
    e->SetBufSize(static_cast<uint32_t>(s.size()));
    std::copy(s.begin(), s.end(), e->Storage + e->StorageSize - s.size());
    e->SetTextLength(static_cast<uint32_t>(s.size()));
  }
};

void BM_TypeAndBackspaceInTheMiddle(benchmark::State& state) {
  Rig rig;
  rig.win->editor->SetSelection(kDesignedTextBytes / 2 - 64, kDesignedTextBytes / 2 - 64, false);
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

// A 20 MB Unix text file on disk, opened, edited in its middle and saved.
struct LargeFile {
  std::string dir, path;
  explicit LargeFile(size_t bytes = kLargeFileBytes) {
    char tmpl[] = "/tmp/peltro_bench_XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/large.txt";
    std::ofstream(path, std::ios::binary) << FullText(bytes, "\n");
  }
  ~LargeFile() {
    std::remove(path.c_str());
    std::remove((dir + "/large.BAK").c_str());
    rmdir(dir.c_str());
  }
};

void BM_OpenA20MBFile(benchmark::State& state) {
  LargeFile file;
  AppRig rig;
  for (auto _ : state) {
    EditWindow* w = rig.Open(file.path);
    benchmark::DoNotOptimize(w->editor->LineCount);
    state.PauseTiming();
    rig.app->desktop->Destroy(w);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLargeFileBytes));
}
BENCHMARK(BM_OpenA20MBFile)->Unit(benchmark::kMillisecond);

// A keystroke and a Backspace at the middle of the 20 MB text, through the whole event path.
// Argument 0: the text fills its buffer to the byte, so each keystroke grows
// or shrinks it by a 4096-byte step and moves the 10 MB after the cursor (the
// worst case); 1000: there is room, as almost always.
void BM_KeystrokeInTheMiddleOfA20MBFile(benchmark::State& state) {
  LargeFile file(kLargeFileBytes + static_cast<size_t>(state.range(0)));
  AppRig rig;
  EditWindow* w = rig.Open(file.path);
  uint32_t middle = w->editor->LineStart(static_cast<uint32_t>(kLargeFileBytes / 2));
  w->editor->SetSelection(middle, middle, false);
  for (auto _ : state) {
    rig.Key('x');
    rig.Key(key::Backspace);
  }
  state.SetItemsProcessed(state.iterations() * 2);  // keystrokes
}
BENCHMARK(BM_KeystrokeInTheMiddleOfA20MBFile)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Ctrl-PgDn to the end of the 20 MB text and Ctrl-PgUp back, each with its
// screen update, through the whole event path (two jumps an iteration).
// Argument as for the keystroke: 0, the text fills its buffer and the gap is
// empty; 1000, a gap of 3096 bytes, so every jump moves the 20 MB across it.
void BM_JumpToTheEndOfA20MBFileAndBack(benchmark::State& state) {
  LargeFile file(kLargeFileBytes + static_cast<size_t>(state.range(0)));
  AppRig rig;
  EditWindow* w = rig.Open(file.path);
  bool reached = true;
  for (auto _ : state) {
    rig.Key(key::CtrlPgDn);
    reached = reached && w->editor->CursorOffset == w->editor->TextLength && w->editor->CursorLine > 0;
    rig.Key(key::CtrlPgUp);
  }
  if (!reached || w->editor->CursorLine != 0) state.SkipWithError("a jump did not reach its end of the text");
  state.SetItemsProcessed(state.iterations() * 2);  // jumps
}
BENCHMARK(BM_JumpToTheEndOfA20MBFileAndBack)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Saving the edited 20 MB text (the old file becomes the backup); the result is checked byte for byte.
void BM_SaveA20MBFileEditedInTheMiddle(benchmark::State& state) {
  LargeFile file;
  AppRig rig;
  EditWindow* w = rig.Open(file.path);
  uint32_t middle = w->editor->LineStart(static_cast<uint32_t>(kLargeFileBytes / 2));
  w->editor->SetSelection(middle, middle, false);
  rig.Key('x');
  for (auto _ : state) {
    if (!w->editor->SaveFile()) state.SkipWithError("save failed");
  }
  std::string want = FullText(kLargeFileBytes, "\n");
  want.insert(middle, "x");
  std::ifstream in(file.path, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  if (got != want) state.SkipWithError("the saved file differs from the edit");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLargeFileBytes));
}
BENCHMARK(BM_SaveA20MBFileEditedInTheMiddle)->Unit(benchmark::kMillisecond);

// Window / Tile over many windows, each holding a few lines; Cascade between
// rounds so that every Tile moves every window. Used to grow with the cube of
// the count (400 windows: 17 s).
void BM_TileManyWindows(benchmark::State& state) {
  AppRig rig;
  for (int i = 0; i < state.range(0); ++i) {
    EditWindow* w = rig.Open("");
    std::string text = "window " + std::to_string(i) + "\nsecond line\n";
    w->editor->InsertText(text, false);
  }
  Desktop* d = rig.app->desktop;
  for (auto _ : state) {
    d->Tile(d->GetExtent());
    state.PauseTiming();
    d->Cascade(d->GetExtent());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TileManyWindows)->Arg(100)->Arg(400)->Arg(999)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
