#include "mordax/app/dos_shell.h"

#include <memory>

#include "mordax/comm/uart.h"
#include "mordax/app/app_objects.h"
#include "mordax/app/terminal_loop.h"
#include "mordax/ui/input.h"
#include "mordax/ui/message_line.h"
#include "mordax/ui/text_window.h"
#include "mordax/ui/window_stack.h"
#include "platform/dosfs.h"
#include "platform/exec.h"
#include "platform/machine.h"

namespace {

constexpr char kShellHint[] = "Type EXIT to return to MORDAX ...";

// What the child is: a command line for the interpreter, or a program's arguments.
struct Child {
  std::string command_line;
  std::vector<std::string> argv;
};

int Start(const Child& child) {
  plat::ExecResult r;
  if (!child.argv.empty()) {
    r = plat::RunProgram(child.argv);
  } else if (child.command_line.empty()) {
    // The hint belongs on the screen the shell gets, after the terminal is handed over.
    std::string shell = plat::CommandInterpreter();
    r = plat::RunProgram({"/bin/sh", "-c", std::string("echo '") + kShellHint + "'; exec \"$0\"", shell});
  } else {
    r = plat::RunCommandLine(child.command_line);
  }
  if (!r.started) return r.dos_error != 0 ? r.dos_error : 8;
  return 0;
}

void Run(const Child& child, bool wait_for_key) {
  std::string saved_dir = plat::dos::CurrentDir();
  CursorState cursor = SaveCursor();
  plat::SavedRect screen = SaveRect(TextRect{1, 1, 80, 25});

  FullScreenWindow();
  TextAttr = kTerminalColor;
  ClrScr();

  UartState port_state{};
  AppPort* port = TerminalPort.get();
  if (port) {
    port->SavePortState(port_state);
    port->DeactivatePort(false);
  }
  if (MouseInUse) SetLeftButtonHandler(nullptr);
  if (child.command_line.empty() && child.argv.empty()) WriteText(kShellHint);

  if (Start(child) != 0) FlashMessage("Not enough memory to shell to DOS", 1000);
  if (wait_for_key) WaitKey();

  if (port) {
    port->RestorePortState(port_state);
    port->ActivatePort(false);
  }
  RestoreRect(screen);
  SelectTopWindow();
  RestoreCursor(cursor);
  if (MouseInUse) {
    ResetMouse();
    SetUpTerminalMouse();
    SetLeftButtonHandler(MouseSend);
  }
  plat::dos::ChangeDir(saved_dir);
}

}  // namespace

int SwapExec(const std::string& command_line, bool use_interpreter) {
  Child child;
  if (use_interpreter) {
    child.command_line = command_line;
  } else {
    size_t blank = command_line.find(' ');
    child.argv.push_back(command_line.substr(0, blank));
    if (blank != std::string::npos) child.argv.push_back(command_line.substr(blank + 1));
  }
  return Start(child);
}

void RunShell(const std::string& command_line, bool wait_for_key) { Run(Child{command_line, {}}, wait_for_key); }

void RunProgramShell(const std::vector<std::string>& argv, bool wait_for_key) { Run(Child{{}, argv}, wait_for_key); }

void DosShellCommand() { RunShell("", false); }

namespace {
// A program of that name as the shell would find it (case-blind, .sh or .bat
// too) runs directly; when there is none the interpreter says so itself.
void RunNamed(const std::string& name, const std::string& fallback = {}) {
  std::string path = plat::FindProgram(name);
  if (path.empty() && !fallback.empty()) path = plat::FindProgram(fallback, {plat::OwnProgramDir()});
  if (!path.empty())
    RunProgramShell({path}, false);
  else
    RunShell(name, false);
}
}  // namespace

void EditorCommand() { RunNamed("EDIT", "peltro"); }

void ExternalDownloadCommand() { RunNamed("EXTDOWN"); }

void ExternalUploadCommand() { RunNamed("EXTUP"); }
