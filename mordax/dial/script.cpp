#include "mordax/dial/script.h"

#include <cctype>

#include "mordax/comm/port.h"
#include "mordax/comm/status.h"
#include "mordax/config/config_dir.h"
#include "mordax/dial/dial_env.h"
#include "mordax/ui/message_line.h"
#include "mordax/ui/support.h"
#include "platform/dosfs.h"
#include "platform/machine.h"

namespace {

constexpr size_t kMaxScriptLine = 255;

std::string TrimTrailingBlanks(std::string_view s) {
  size_t end = s.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

// The command word of a line and its argument, as the interpreter splits them.
bool IsCommand(std::string_view line, std::string_view word, std::string& arg) {
  if (line.size() < word.size() || UpperCase(line.substr(0, word.size())) != word) return false;
  arg = line.substr(word.size());
  return true;
}

void DelaySeconds(ComPort& port, int32_t seconds) {
  if (seconds > kMaxScriptDelay) seconds = kMaxScriptDelay;
  // In one-second steps, so that Esc or Ctrl-C can cut a long one short.
  for (int32_t i = 0; i < seconds; ++i) {
    plat::DelayMs(1000);
    if (port.UserAbort()) break;
  }
}

}  // namespace

std::string ScriptFileName(std::string_view field) {
  std::string name = TrimTrailingBlanks(field);
  if (name.empty()) return name;
  name = DefaultExtension(name, "SCR");
  if (name.size() > 12) name.resize(12);
  return name;
}

void RunScriptLine(ComPort& port, std::string_view raw) {
  size_t start = 0;
  while (start < raw.size() && static_cast<uint8_t>(raw[start]) <= 32) ++start;
  std::string_view line = raw.substr(start);
  std::string arg;
  int32_t n = 0;
  if (IsCommand(line, "WAITFOR ", arg)) {
    port.WaitForString(arg, kWaitForTicks);
  } else if (IsCommand(line, "DOSHELL ", arg)) {
    // A DOS command after a prompt that never came would run on the wrong system.
    if (StatusBase(LastStatus) != ecTimeout && !IsDeviceFault(LastStatus) && DialEnv.run_command)
      DialEnv.run_command(arg);
  } else if (IsCommand(line, "SENDTXT ", arg)) {
    port.PutString(arg + '\r');
  } else if (IsCommand(line, "SENDKEY ", arg)) {
    if (ReadNumber(TrimTrailingBlanks(arg), n)) port.PutChar(static_cast<uint8_t>(n & 0xFF));
  } else if (IsCommand(line, "DELAY ", arg)) {
    if (ReadNumber(TrimTrailingBlanks(arg), n) && n > 0) DelaySeconds(port, n);
  }
}

void RunScriptFile(ComPort& port, std::string_view field) {
  std::string name = ScriptFileName(field);
  const std::string path = ConfigPath(name);
  if (name.empty() || !FileExists(path)) return;
  port.SetWaitCharHook([](ComPort&, uint8_t c) {
    if (DialEnv.receive_char) DialEnv.receive_char(c);
  });
  // Shown while the script runs, not waited out: the text it waits for is already coming.
  ShowMessage(" Executing Script:  " + name, false, false);
  std::string data;
  if (plat::dos::ReadWholeFile(path, data) != plat::dos::kOk) {
    FlashMessage("Error reading " + name, 1000);
    return;
  }
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find('\n', pos);
    std::string line = data.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxScriptLine) line.resize(kMaxScriptLine);
    RunScriptLine(port, line);
    // A device that has gone answers nothing: the rest would only wait.
    if (port.DeviceFault()) break;
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  DrawStatusLine();
}

void RunScript() {
  if (ComPort* port = DialEnv.port ? DialEnv.port() : nullptr) RunScriptFile(*port, LastScriptName);
}
