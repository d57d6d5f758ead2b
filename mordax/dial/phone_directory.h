// The phone directory MORDAX.PHO: 50 fixed-column lines, one PhoneEntry a
// line, shown as a pick list from which the user dials, edits an entry's
// script (F7), deletes an entry (F8) or changes it in the PhoneEntryForm (F9).
#pragma once
#include <array>
#include <string>
#include <string_view>

constexpr int kPhoneSlots = 50;
constexpr int kPhoneShown = 45;
extern const char kPhoneFileName[];  // "MORDAX.PHO", in the config directory

// Slots 1 to 50 are slot[0] to slot[49]; an empty line is an empty slot.
using PhoneDirectory = std::array<std::string, kPhoneSlots>;

// Reads the file (lines after the 50th ignored); false, with every slot empty,
// when it cannot be opened.
bool LoadPhoneDirectory(PhoneDirectory& dir);
// What the pick list shows in an empty slot 1 while there is no file. It is a
// notice, never an entry: it is neither dialed nor saved.
std::string PhoneDirectoryNotFoundNotice();
// Writes all 50 slots with CR LF; a failure only beeps (false).
bool SavePhoneDirectory(const PhoneDirectory& dir);
// Moves every slot after slot n (from 1) up by one and empties slot 50.
void DeletePhoneEntry(PhoneDirectory& dir, int n);

// The PhoneEntryForm record. An entry may choose the terminal emulation for
// its calls: "A" ANSI-BBS, "V" VT100/xterm, blank as Setup has it. The letter
// is column 76, after the designed 74 columns, and written only when given,
// so a line without one is exactly the designed line.
struct PhoneEntryForm {
  std::string name, number, baud, data_bits, parity, stop_bits, script;
  std::string emulation = {};
};
constexpr size_t kEmulationColumn = 76;
PhoneEntryForm FormFromLine(std::string_view line);
// The fixed-column line: every field padded to its width, parity upper-cased.
std::string LineFromForm(const PhoneEntryForm& form);
// The checks on leaving a form field (parity upper-cases the text).
bool CheckBaudField(std::string& text);
bool CheckDataBitsField(std::string& text);
bool CheckParityField(std::string& text);
bool CheckStopBitsField(std::string& text);
bool CheckEmulationField(std::string& text);
// Runs the form on the record; true when left with F10 or Ctrl-Enter.
bool RunPhoneEntryForm(PhoneEntryForm& form);

// Columns 1-based, as the line is laid out.
std::string LineField(std::string_view line, size_t first_col, size_t width);

// The slot the pick list opens on (from 1); remembered for the run.
extern int PhoneChoice;
// The chosen line, or an empty text after Esc (or for an empty slot).
std::string PickPhoneEntry();
// Edits the script file (".SCR" added when the name has none) in a window.
void EditScript(std::string_view name);
