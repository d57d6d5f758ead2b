// Command numbers shared by the application, the editor core and its key tables.
#pragma once
#include <cstdint>

namespace peltro {

enum : uint16_t {
  cmCut = 20, cmCopy = 21, cmPaste = 22, cmUndo = 23, cmClear = 24, cmTile = 25, cmCascade = 26,
  cmSave = 80, cmSaveAs = 81, cmFind = 82, cmReplace = 83, cmSearchAgain = 84,
  // Beyond the PC's: undo of many steps, redo, go to line.
  cmUndoStep = 27, cmRedo = 28, cmGoToLine = 85,
  cmOpen = 100, cmNew = 101, cmChangeDir = 102, cmDosShell = 103, cmShowClipboard = 105, cmAbout = 106,
  // The editor's own commands, always enabled.
  cmCursorLeft = 500, cmCursorRight, cmWordPrev, cmWordNext, cmToLineStart, cmToLineEnd, cmLineUp,
  cmLineDown, cmPageUp, cmPageDown, cmToTextStart, cmToTextEnd, cmBreakLine, cmDeleteBack,
  cmDeleteForward, cmDeleteWord, cmDeleteToLineStart, cmDeleteToLineEnd, cmDeleteLine,
  cmToggleOverwrite, cmBeginSelect, cmHideSelection, cmToggleAutoIndent,
  cmUpdateTitle = 523,
  // Posted when an edit window is activated: a file changed on disk meanwhile is offered again.
  cmCheckDisk = 530,
};

}  // namespace peltro
