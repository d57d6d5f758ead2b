#include "mordax/dial/phone_directory.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "mordax/config/config_dir.h"
#include "mordax/ui/entry_screen.h"
#include "mordax/ui/input.h"
#include "mordax/ui/memo_editor.h"
#include "mordax/ui/message_line.h"
#include "mordax/ui/pick_list.h"
#include "mordax/ui/support.h"
#include "mordax/ui/text_window.h"
#include "platform/dosfs.h"
#include "platform/keyboard.h"

const char kPhoneFileName[] = "MORDAX.PHO";
int PhoneChoice = 1;

namespace {

constexpr size_t kMaxSlotText = 255;
constexpr int kCmdEditScript = 7, kCmdDelete = 8, kCmdModify = 9;

bool OneOf(std::string_view text, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

}  // namespace

std::string LineField(std::string_view line, size_t first_col, size_t width) {
  if (line.size() < first_col) return {};
  return std::string(line.substr(first_col - 1, width));
}

std::string PhoneDirectoryNotFoundNotice() {
  std::string dir = ConfigDirectory().empty() ? plat::dos::CurrentDir() : ConfigDirectory();
  return "  " + plat::dos::JoinPath(dir, kPhoneFileName) + " was not found.  ";
}

bool LoadPhoneDirectory(PhoneDirectory& dir) {
  for (std::string& s : dir) s.clear();
  std::string data;
  if (plat::dos::ReadWholeFile(ConfigPath(kPhoneFileName), data) != plat::dos::kOk) return false;
  size_t slot = 0, start = 0;
  while (slot < dir.size() && start < data.size()) {
    size_t end = data.find('\n', start);
    std::string line = data.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxSlotText) line.resize(kMaxSlotText);
    dir[slot++] = line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

bool SavePhoneDirectory(const PhoneDirectory& dir) {
  std::string data;
  for (const std::string& s : dir) data += s + "\r\n";
  if (!EnsureConfigDirectory() || plat::dos::WriteWholeFile(ConfigPath(kPhoneFileName), data) != plat::dos::kOk) {
    WriteChar(7);
    return false;
  }
  return true;
}

void DeletePhoneEntry(PhoneDirectory& dir, int n) {
  if (n < 1 || n > kPhoneSlots) return;
  std::move(dir.begin() + n, dir.end(), dir.begin() + n - 1);
  dir.back().clear();
}

PhoneEntryForm FormFromLine(std::string_view line) {
  PhoneEntryForm f;
  f.name = LineField(line, 1, 30);
  f.number = LineField(line, 32, 19);
  f.baud = LineField(line, 52, 6);
  f.data_bits = LineField(line, 59, 1);
  f.parity = LineField(line, 60, 1);
  f.stop_bits = LineField(line, 61, 1);
  f.script = LineField(line, 63, 12);
  f.emulation = LineField(line, kEmulationColumn, 1);
  return f;
}

std::string LineFromForm(const PhoneEntryForm& f) {
  return PadRight(f.name, 30) + ' ' + PadRight(f.number, 19) + ' ' + PadRight(f.baud, 6) + ' ' +
         PadRight(f.data_bits, 1) + PadRight(UpperCase(f.parity), 1) + PadRight(f.stop_bits, 1) + ' ' +
         PadRight(f.script, 12) + (Trim(f.emulation).empty() ? "" : " " + UpperCase(Trim(f.emulation)));
}

bool CheckBaudField(std::string& text) {
  return OneOf(Trim(text), {"300", "1200", "2400", "4800", "9600", "14400", "19200", "38400", "57600",
                            "115200"});
}
bool CheckDataBitsField(std::string& text) { return OneOf(Trim(text), {"8", "7"}); }
bool CheckParityField(std::string& text) {
  text = UpperCase(text);
  return OneOf(text, {"N", "E", "O", "M", "S"});
}
bool CheckStopBitsField(std::string& text) { return OneOf(text, {"1", "2"}); }
bool CheckEmulationField(std::string& text) {
  text = UpperCase(text);
  return OneOf(text, {" ", "", "A", "V"});
}

bool RunPhoneEntryForm(PhoneEntryForm& f) {
  EntryScreen form;
  if (!form.Create(18, 8, 71, 16, " Fill in the following information ", " Press F10 or CTRL-Enter to save changes ")) {
    Beep();
    return false;
  }
  auto field = [&](const char* prompt, int row, int pcol, int col, int width, std::string& value,
                   std::function<bool(std::string&)> check = nullptr) {
    form.AddField({prompt, row, pcol, row, col, width, std::string(size_t(width), 'X'), &value, std::move(check)});
  };
  field("BBS Name:", 2, 5, 15, 30, f.name);
  field("Phone #:", 3, 6, 15, 19, f.number);
  field("Baud:", 4, 9, 15, 6, f.baud, CheckBaudField);
  field("Data Bits:", 5, 4, 15, 1, f.data_bits, CheckDataBitsField);
  field("Parity:", 6, 7, 15, 1, f.parity, CheckParityField);
  field("Stop Bits:", 7, 4, 15, 1, f.stop_bits, CheckStopBitsField);
  field("Autologon Script:", 8, 2, 20, 12, f.script);
  field("Emulation (A/V):", 8, 34, 51, 1, f.emulation, CheckEmulationField);
  return form.Run() == kEntrySaved;
}

void EditScript(std::string_view name) {
  std::string file = Trim(name);
  if (file.empty()) {  // an entry without a script has nothing to edit
    Beep();
    return;
  }
  file = ConfigPath(DefaultExtension(file, "SCR"));
  {
    MemoEditor editor;
    if (!editor.Create(2, 4, 79, 24)) {
      WriteText("\aFailed to init MemoFile. Status = " + std::to_string(editor.status()));
      return;
    }
    if (!editor.Load(file)) {
      WriteText("\aFailed to init MemoFile. Status = " + std::to_string(editor.status()));
      return;
    }
    if (editor.Run() == kMemoQuit && editor.Changed() && (!EnsureConfigDirectory() || !editor.Save())) Beep();
  }
  const std::string blank(78, ' ');
  for (int row = 4; row <= 24; ++row) FastWrite(blank, row, 2, kTerminalColor);
  DrawStatusLine();
}

std::string PickPhoneEntry() {
  PhoneDirectory dir;
  bool no_file = !LoadPhoneDirectory(dir);
  auto shown = [&](int i) {
    return no_file && i == 1 && dir[0].empty() ? PhoneDirectoryNotFoundNotice() : dir[size_t(i - 1)];
  };
  PickList list;
  if (!list.Create(3, 5, 78, 21, 76, kPhoneShown, shown,
                   " Phone Number Selection ", " Esc=Exit  F7=Edit Script  F8=Delete  F9=Modify ")) {
    FullScreenWindow();
    WriteText("Failed to Init PickList,  Status = " + std::to_string(list.status()));
    EndProgram(0);
  }
  list.AddCommand(plat::key::F7, kCmdEditScript);
  list.AddCommand(plat::key::F8, kCmdDelete);
  list.AddCommand(plat::key::F9, kCmdModify);
  list.EnableMouse(MouseInUse);
  for (;;) {
    list.SetChoice(PhoneChoice);
    int command = list.Run();
    PhoneChoice = list.Choice();
    std::string& line = dir[size_t(PhoneChoice - 1)];
    switch (command) {
      case kCmdEditScript: EditScript(LineField(line, 63, 12)); break;
      case kCmdDelete: {
        CursorState at = SaveCursor();
        std::string question = " Are you sure you want to delete this entry? (y/n)                          ";
        TextRect w = CurrentWindow();
        question.resize(size_t(std::max(0, w.right - at.col + 1)));
        FastWrite(question, at.row, at.col, TextAttr);
        uint8_t c = ReadKeyEvent().Char();
        if (c == 'y' || c == 'Y') {
          DeletePhoneEntry(dir, PhoneChoice);
          if (SavePhoneDirectory(dir)) no_file = false;
        }
        break;
      }
      case kCmdModify: {
        PhoneEntryForm form = FormFromLine(line);
        bool saved = RunPhoneEntryForm(form);
        line = LineFromForm(form);
        if (saved && SavePhoneDirectory(dir)) no_file = false;
        break;
      }
      case kPickSelect: return line;
      default: return {};
    }
  }
}
