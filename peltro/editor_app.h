// PELTRO's application object: start-up and command line, the menu bar and
// status line, the commands it handles itself, the dialogs through which the
// editors talk to the user, the clipboard window and the DOS shell.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "peltro/buffer_area.h"
#include "peltro/edit_window.h"
#include "peltro/framework/app.h"
#include "peltro/framework/dialogs.h"

namespace peltro {

// The buffer area of the program: room for 64 texts of the largest size.
constexpr size_t kDefaultAreaBytes = 64u * 65536u;

class EditorApplication : public Application {
 public:
  explicit EditorApplication(size_t areaBytes = kDefaultAreaBytes);
  ~EditorApplication() override;

  // Start-up: the command line's files (or the Open dialog), the clipboard.
  void Start(const std::vector<std::string>& args);
  void HandleEvent(Event& e) override;
  void OutOfMemory() override;

  EditWindow* OpenEditor(const std::string& fileName, bool visible);
  // Runs a dialog with its data record loaded before and read back after OK.
  uint16_t ExecDialog(Dialog* d, DataRecord* data);
  uint16_t DialogHook(int code, void* info);
  // Runs the Open file dialog on the name; false on Cancel.
  bool OpenFileDialog(std::string& name);
  void DosShell();

  static MenuBar* MakeMenuBar();
  static StatusLine* MakeStatusLine();
  static Dialog* MakeFindDialog();
  static Dialog* MakeReplaceDialog();
  static Dialog* MakeGoToLineDialog();
  static Dialog* MakeAboutDialog();
  // The replace prompt's box for a cursor at this screen position (desktop coordinates).
  Rect ReplacePromptRect(Point cursorOnScreen) const;

  EditWindow* clipWindow = nullptr;
  bool firstEvent = false;
  // Runs the command interpreter (tests put their own in).
  std::function<void()> runShell;

 private:
  std::unique_ptr<EditBufferArea> area_;
};

}  // namespace peltro
