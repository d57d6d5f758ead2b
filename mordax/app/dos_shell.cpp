#include "mordax/app/dos_shell.h"

#include <cstdlib>
#include <memory>
#include <string_view>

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

plat::ExecResult Start(const Child& child) {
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
  return r;
}

int StartError(const plat::ExecResult& r) { return r.started ? 0 : r.dos_error != 0 ? r.dos_error : 8; }

plat::ExecResult Run(const Child& child, bool wait_for_key, bool flash_failure = true) {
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

  plat::ExecResult result = Start(child);
  if (flash_failure && StartError(result) != 0) FlashMessage("Not enough memory to shell to DOS", 1000);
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
  return result;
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
  return StartError(Start(child));
}

void RunShell(const std::string& command_line, bool wait_for_key) { Run(Child{command_line, {}}, wait_for_key); }

void RunProgramShell(const std::vector<std::string>& argv, bool wait_for_key) { Run(Child{{}, argv}, wait_for_key); }

void DosShellCommand() { RunShell("", false); }

namespace {
// A program of that name as the shell would find it (case-blind, .sh or .bat
// too) runs directly; when there is none the interpreter says so itself.
void RunNamed(const std::string& name) {
  std::string path = plat::FindProgram(name);
  if (!path.empty())
    RunProgramShell({path}, false);
  else
    RunShell(name, false);
}
}  // namespace

EditorLaunch FindEditor() {
  EditorLaunch launch;
  // Only a program of exactly that name: the system's own "edit" is something else.
  launch.program = plat::FindProgram("EDIT", {}, plat::NameMatch::kExact);
  if (!launch.program.empty()) return launch;
  for (const char* var : {"VISUAL", "EDITOR"}) {
    const char* value = std::getenv(var);
    if (value && std::string_view(value).find_first_not_of(' ') != std::string_view::npos) {
      launch.command_line = value;
      return launch;
    }
  }
  // PELTRO beside us as installed (bin/), or in the build tree (bin/ and peltro/).
  std::string own = plat::OwnProgramDir();
  std::vector<std::string> dirs;
  if (!own.empty()) dirs = {own, plat::dos::JoinPath(own, "../peltro")};
  launch.program = plat::FindProgram("peltro", dirs, plat::NameMatch::kExact);
  return launch;
}

void EditorCommand() {
  EditorLaunch launch = FindEditor();
  std::string what = launch.program.empty() ? launch.command_line : launch.program;
  if (what.empty()) {
    ShowMessage("No editor: no EDIT on PATH, no VISUAL or EDITOR, no PELTRO. Press a key", true, true);
    return;
  }
  plat::ExecResult r = launch.program.empty() ? Run(Child{launch.command_line, {}}, false, false)
                                              : Run(Child{{}, {launch.program}}, false, false);
  // 126 and 127 are the interpreter's own answers for a command it could not run or find.
  if (!r.started || r.status == 126 || r.status == 127) {
    std::string text = "Cannot start the editor " + what;
    if (text.size() > 64) text = text.substr(0, 61) + "...";
    ShowMessage(text + ". Press a key", true, true);
  }
}

void ExternalDownloadCommand() { RunNamed("EXTDOWN"); }

void ExternalUploadCommand() { RunNamed("EXTUP"); }
