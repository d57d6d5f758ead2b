#include "peltro/editor_app.h"

#include <cstdio>
#include <unistd.h>

#include "peltro/file_dialog.h"
#include "platform/exec.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/screen.h"

namespace peltro {

namespace key = plat::key;

namespace {
constexpr uint16_t kCtrlF5 = key::CtrlF1 + (4 << 8), kShiftF6 = key::ShiftF1 + (5 << 8),
                   kAltF3 = key::AltF1 + (2 << 8);
constexpr uint16_t kShiftIns = 0x0500, kShiftDel = 0x0700, kCtrlIns = 0x0400, kCtrlDel = 0x0600;

std::string& StringInfo(void* info) { return *static_cast<std::string*>(info); }

// The search options each dialog's check boxes show, in their order; the
// direction and wrapping are beyond the PC's boxes.
constexpr uint16_t kFindBoxes[] = {efCaseSensitive, efWholeWordsOnly, efBackwards, efWrapAround};
constexpr uint16_t kReplaceBoxes[] = {efCaseSensitive, efWholeWordsOnly, efPromptOnReplace,
                                      efReplaceAll,    efBackwards,      efWrapAround};

template <size_t N>
uint16_t BoxesFromFlags(uint16_t flags, const uint16_t (&boxes)[N]) {
  uint16_t v = 0;
  for (size_t i = 0; i < N; ++i)
    if (flags & boxes[i]) v = static_cast<uint16_t>(v | (1u << i));
  return v;
}

// The other bits of the flags pass through.
template <size_t N>
uint16_t FlagsFromBoxes(uint16_t flags, uint16_t value, const uint16_t (&boxes)[N]) {
  for (size_t i = 0; i < N; ++i)
    flags = static_cast<uint16_t>((value >> i) & 1 ? flags | boxes[i] : flags & ~boxes[i]);
  return flags;
}
}  // namespace

MenuBar* EditorApplication::MakeMenuBar() {
  return new MenuBar(
      Rect(0, 0, plat::M().screen.Cols(), 1),
      {{"~F~ile",
        {{"~O~pen...", "F3", key::F3, cmOpen},
         {"~N~ew", "", 0, cmNew},
         {"~S~ave", "F2", key::F2, cmSave},
         {"S~a~ve as...", "", 0, cmSaveAs},
         {},
         {"~C~hange dir...", "", 0, cmChangeDir},
         {"~D~OS shell", "", 0, cmDosShell},
         {"E~x~it", "Alt-X", key::Esc, cmQuit}}},
       // The key texts of the editor's own keys (its tables bind them) are beyond the PC's menus.
       {"~E~dit",
        {{"~U~ndo", "Ctrl-U", 0, cmUndo},
         {"Undo ~e~arlier", "Alt-U", 0, cmUndoStep},
         {"~R~edo", "Alt-R", 0, cmRedo},
         {},
         {"Cu~t~", "Shift-Del", kShiftDel, cmCut},
         {"~C~opy", "Ctrl-Ins", kCtrlIns, cmCopy},
         {"~P~aste", "Shift-Ins", kShiftIns, cmPaste},
         {"~S~how clipboard", "", 0, cmShowClipboard},
         {},
         {"~C~lear", "Ctrl-Del", kCtrlDel, cmClear}}},
       {"~S~earch",
        {{"~F~ind...", "Ctrl-Q F", 0, cmFind},
         {"~R~eplace...", "Ctrl-Q A", 0, cmReplace},
         {"~S~earch again", "Ctrl-L", 0, cmSearchAgain},
         {},
         {"~G~o to line...", "Ctrl-_", 0, cmGoToLine}}},
       {"~W~indows",
        {{"~S~ize/move", "Ctrl-F5", kCtrlF5, cmResize},
         {"~Z~oom", "F5", key::F5, cmZoom},
         {"~T~ile", "", 0, cmTile},
         {"C~a~scade", "", 0, cmCascade},
         {"~N~ext", "F6", key::F6, cmNext},
         {"~P~revious", "Shift-F6", kShiftF6, cmPrev},
         {"~C~lose", "Alt-F3", kAltF3, cmClose}}},
       {"     ~A~bout Tessvaldrine Edit", {{"~A~bout", "", 0, cmAbout}}}});
}

StatusLine* EditorApplication::MakeStatusLine() {
  const plat::TextScreen& screen = plat::M().screen;
  return new StatusLine(Rect(0, screen.Rows() - 1, screen.Cols(), screen.Rows()),
                        {{"~F2~ Save", key::F2, cmSave},
                         {"~F3~ Open", key::F3, cmOpen},
                         {"~Alt-F3~ Close", kAltF3, cmClose},
                         {"~F5~ Zoom", key::F5, cmZoom},
                         {"~F6~ Next", key::F6, cmNext},
                         {"~F10~ Menu", key::F10, cmMenu},
                         {"~ESC~ Exit", key::AltX, cmQuit},
                         {"", kCtrlF5, cmResize}});
}

EditorApplication::EditorApplication(size_t areaBytes)
    : Application(MakeMenuBar(), MakeStatusLine()),
      area_(std::make_unique<EditBufferArea>(areaBytes / EditBufferArea::kParagraph)) {
  FileEditor::bufferArea = area_.get();
  runShell = [] {
    std::fputs("Type EXIT to return to PELTRO...\n", stdout);
    std::fflush(stdout);
    plat::RunCommandLine("");
  };
}

EditorApplication::~EditorApplication() {
  // The windows go first: their buffers live in the area.
  Clipboard = nullptr;
  for (View* v : std::vector<View*>(desktop->Children())) desktop->Destroy(v);
  FlushDeleted();
  FileEditor::bufferArea = nullptr;
  EditorDialogHook = [](int, void*) -> uint16_t { return cmCancel; };
}

void EditorApplication::Start(const std::vector<std::string>& args) {
  // The hook comes first, so that a file that cannot be loaded from the command line is reported.
  EditorDialogHook = [this](int code, void* info) { return DialogHook(code, info); };
  for (const std::string& arg : args) {
    const std::string& name = arg;
    if (name.find('*') != std::string::npos) {
      std::string chosen = name;
      if (OpenFileDialog(chosen)) OpenEditor(chosen, true);
    } else {
      OpenEditor(name, true);
    }
  }
  if (args.empty()) {
    std::string name = "*.*";
    if (OpenFileDialog(name)) OpenEditor(name, true);
  }
  for (uint16_t c : {cmCut, cmCopy, cmPaste, cmUndo, cmClear, cmSave, cmSaveAs, cmFind, cmReplace, cmSearchAgain,
                     cmUndoStep, cmRedo, cmGoToLine})
    DisableCommand(c);
  if (auto* w = dynamic_cast<EditWindow*>(desktop->current)) w->editor->UpdateCommands();
  clipWindow = OpenEditor("", false);
  if (clipWindow) {
    Clipboard = clipWindow->editor;
    Clipboard->UndoEnabled = false;
  }
  firstEvent = true;
}

EditWindow* EditorApplication::OpenEditor(const std::string& fileName, bool visible) {
  auto* w = static_cast<EditWindow*>(ValidView(new EditWindow(desktop->GetExtent(), fileName, wnNoNumber)));
  if (!w) return nullptr;
  if (!visible) w->Hide();
  desktop->Insert(w);
  return w;
}

uint16_t EditorApplication::ExecDialog(Dialog* d, DataRecord* data) {
  d = static_cast<Dialog*>(ValidView(d));
  if (!d) return cmCancel;
  if (data) d->SetDataRecord(*data);
  uint16_t result = ExecView(d);
  if (result != cmCancel && data) *data = d->GetDataRecord();
  delete d;
  return result;
}

bool EditorApplication::OpenFileDialog(std::string& name) {
  DataRecord data{name};
  if (ExecDialog(new FileDialog("*.*", "Open file", "~N~ame", fdOpenButton, 100), &data) == cmCancel) return false;
  name = std::get<std::string>(data[0]);
  return true;
}

void EditorApplication::OutOfMemory() { MessageBox("Not enough memory for this operation.", "", mfError | mfOKButton); }

Dialog* EditorApplication::MakeFindDialog() {
  // Two rows more than the PC's dialog, for the boxes of direction and wrapping.
  auto* d = new Dialog(Rect(0, 0, 38, 14), "Find");
  d->options |= ofCentered;
  auto* in = new InputLine(Rect(3, 3, 32, 4), 80);
  d->Insert(in);
  d->Insert(new Label(Rect(2, 2, 15, 3), "~T~ext to find", in));
  d->Insert(new History(Rect(32, 3, 35, 4), in, 10));
  d->Insert(new CheckBoxes(Rect(3, 5, 35, 9),
                           {"~C~ase sensitive", "~W~hole words only", "Search ~b~ackwards", "Wrap ~a~round"}));
  d->Insert(new Button(Rect(14, 11, 24, 13), "O~K~", cmOK, true));
  d->Insert(new Button(Rect(26, 11, 36, 13), "Cancel", cmCancel, false));
  in->Select();
  return d;
}

Dialog* EditorApplication::MakeReplaceDialog() {
  // Two rows more than the PC's dialog, as in Find.
  auto* d = new Dialog(Rect(0, 0, 40, 18), "Replace");
  d->options |= ofCentered;
  auto* find = new InputLine(Rect(3, 3, 34, 4), 80);
  d->Insert(find);
  d->Insert(new Label(Rect(2, 2, 15, 3), "~T~ext to find", find));
  d->Insert(new History(Rect(34, 3, 37, 4), find, 10));
  auto* repl = new InputLine(Rect(3, 6, 34, 7), 80);
  d->Insert(repl);
  d->Insert(new Label(Rect(2, 5, 12, 6), "~N~ew text", repl));
  d->Insert(new History(Rect(34, 6, 37, 7), repl, 11));
  d->Insert(new CheckBoxes(Rect(3, 8, 37, 14), {"~C~ase sensitive", "~W~hole words only", "~P~rompt on replace",
                                                  "~R~eplace all", "Search ~b~ackwards", "Wrap ~a~round"}));
  d->Insert(new Button(Rect(17, 15, 27, 17), "O~K~", cmOK, true));
  d->Insert(new Button(Rect(28, 15, 38, 17), "Cancel", cmCancel, false));
  find->Select();
  return d;
}

Dialog* EditorApplication::MakeGoToLineDialog() {
  auto* d = new Dialog(Rect(0, 0, 38, 9), "Go to line");
  d->options |= ofCentered;
  auto* in = new InputLine(Rect(3, 3, 32, 4), 24);
  d->Insert(in);
  d->Insert(new Label(Rect(2, 2, 24, 3), "~L~ine[,column]", in));
  d->Insert(new History(Rect(32, 3, 35, 4), in, 12));
  d->Insert(new Button(Rect(14, 5, 24, 7), "O~K~", cmOK, true));
  d->Insert(new Button(Rect(26, 5, 36, 7), "Cancel", cmCancel, false));
  in->Select();
  return d;
}

Dialog* EditorApplication::MakeAboutDialog() {
  auto* d = new Dialog(Rect(0, 0, 40, 19), "About");
  d->options |= ofCentered;
  d->Insert(new StaticText(Rect(2, 2, 38, 14), "\x03Tessvaldrine Edit V1.0"));
  d->Insert(new Button(Rect(15, 16, 25, 18), "O~K", cmOK, true));
  return d;
}

Rect EditorApplication::ReplacePromptRect(Point cursor) const {
  int w = desktop->size.x, h = desktop->size.y;
  Rect r((w - 40) / 2, 1, (w - 40) / 2 + 40, 8);
  int lastScreenRow = desktop->MakeGlobal({0, r.b.y - 1}).y;
  if (cursor.y <= lastScreenRow + 2) r.Move(0, (h - 3) - (r.b.y - 1));
  return r;
}

uint16_t EditorApplication::DialogHook(int code, void* info) {
  switch (code) {
    case edOutOfMemory:
      return MessageBox("Not enough memory for this operation.", "", mfError | mfOKButton);
    case edReadError:
      return MessageBox("Error reading file %s.", StringInfo(info), mfError | mfOKButton);
    case edWriteError:
      return MessageBox("Error writing file %s.", StringInfo(info), mfError | mfOKButton);
    case edCreateError:
      return MessageBox("Error creating file %s.", StringInfo(info), mfError | mfOKButton);
    case edSaveModify:
      return MessageBox("%s has been modified. Save?", StringInfo(info), mfInformation | mfYesNoCancel);
    case edSaveUntitled:
      return MessageBox("Save untitled file?", "", mfInformation | mfYesNoCancel);
    case edSaveAs: {
      DataRecord data{StringInfo(info)};
      uint16_t r = ExecDialog(new FileDialog("*.*", "Save file as", "~N~ame", fdOKButton, 101), &data);
      if (r != cmCancel) StringInfo(info) = std::get<std::string>(data[0]);
      return r;
    }
    case edFind: {
      auto* rec = static_cast<FindRecord*>(info);
      DataRecord data{rec->find, BoxesFromFlags(rec->options, kFindBoxes)};
      uint16_t r = ExecDialog(MakeFindDialog(), &data);
      if (r != cmCancel) {
        rec->find = std::get<std::string>(data[0]);
        rec->options = FlagsFromBoxes(rec->options, std::get<uint16_t>(data[1]), kFindBoxes);
      }
      return r;
    }
    case edSearchFailed:
      return MessageBox("Search string not found.", "", mfError | mfOKButton);
    case edReplace: {
      auto* rec = static_cast<ReplaceRecord*>(info);
      DataRecord data{rec->find, rec->replace, BoxesFromFlags(rec->options, kReplaceBoxes)};
      uint16_t r = ExecDialog(MakeReplaceDialog(), &data);
      if (r != cmCancel) {
        rec->find = std::get<std::string>(data[0]);
        rec->replace = std::get<std::string>(data[1]);
        rec->options = FlagsFromBoxes(rec->options, std::get<uint16_t>(data[2]), kReplaceBoxes);
      }
      return r;
    }
    case edReadOnly:
      return MessageBox("%s may not be written: it is open read-only, and saving asks for another name.",
                        StringInfo(info), mfInformation | mfOKButton);
    case edOverwrite:
      return MessageBox("%s already exists. Replace it?", StringInfo(info), mfInformation | mfYesNoCancel);
    case edNotAFile:
      return MessageBox("%s.", StringInfo(info), mfError | mfOKButton);
    case edDiskChangedSave:
      return MessageBox("File on disk has changed: %s. Save over it?", StringInfo(info),
                        mfInformation | mfYesNoCancel);
    case edDiskChangedReload:
      return MessageBox("File on disk has changed: %s. Read it again?", StringInfo(info),
                        mfInformation | mfYesNoCancel);
    case edGoToLine: {
      DataRecord data{StringInfo(info)};
      uint16_t r = ExecDialog(MakeGoToLineDialog(), &data);
      if (r != cmCancel) StringInfo(info) = std::get<std::string>(data[0]);
      return r;
    }
    case edBadLineNumber:
      return MessageBox("Invalid line or column number.", "", mfError | mfOKButton);
    case edReplacePrompt:
      return MessageBoxRect(ReplacePromptRect(*static_cast<Point*>(info)), "Replace this occurence?", "",
                            mfInformation | mfYesNoCancel);
    default:
      return cmCancel;
  }
}

void EditorApplication::DosShell() {
  Suspend();
  if (runShell) runShell();
  Resume();
}

void EditorApplication::HandleEvent(Event& e) {
  if (firstEvent) {
    firstEvent = false;
    desktop->Cascade(desktop->GetExtent());
  }
  Application::HandleEvent(e);
  if (e.what != evCommand) return;
  switch (e.command) {
    case cmTile: desktop->Tile(desktop->GetExtent()); break;
    case cmCascade: desktop->Cascade(desktop->GetExtent()); break;
    case cmOpen: {
      std::string name = "*.*";
      if (OpenFileDialog(name)) OpenEditor(name, true);
      break;
    }
    case cmNew: OpenEditor("", true); break;
    case cmChangeDir: ExecDialog(new ChDirDialog(0, 0), nullptr); break;
    case cmDosShell: DosShell(); break;
    case cmShowClipboard:
      if (clipWindow) {
        clipWindow->Show();
        clipWindow->Select();
      }
      break;
    case cmAbout: ExecDialog(MakeAboutDialog(), nullptr); break;
    default: return;
  }
  e.Clear();
}

}  // namespace peltro
