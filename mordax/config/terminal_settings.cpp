#include "mordax/config/terminal_settings.h"

#include <sstream>

#include "platform/dosfs.h"

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

bool ParseKermitCap(const std::string& text, int most, int& value) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::stoi(text);
  return value <= most;
}

std::string TerminalSettingsFileName(const std::string& config_name) {
  size_t slash = config_name.find_last_of("\\/:");
  size_t dot = config_name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return config_name + ".TRM";
  return config_name.substr(0, dot) + ".TRM";
}

bool ReadTerminalSettings(const std::string& name, TerminalSettings& settings, Emulation unsaved) {
  std::string text;
  if (plat::dos::ReadWholeFile(name, text) != 0) return false;
  std::istringstream in(text);
  TerminalSettings s;
  s.emulation = unsaved;
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Upper(Trim(line.substr(0, eq))), value = Upper(Trim(line.substr(eq + 1)));
    if (key == "EMULATION") {
      if (value == "VT100") s.emulation = Emulation::kVt;
      else if (value == "ANSI-BBS") s.emulation = Emulation::kAnsiBbs;
    } else if (key == "CHARSET") {
      if (value == "UTF-8") s.utf8 = true;
      else if (value == "CP437") s.utf8 = false;
    } else if (key == "KERMIT-PACKET") {
      if (int n; ParseKermitCap(value, kKermitPacketCapMax, n)) s.kermit.packetLength = static_cast<uint16_t>(n);
    } else if (key == "KERMIT-WINDOW") {
      if (int n; ParseKermitCap(value, kKermitWindowCapMax, n)) s.kermit.window = static_cast<uint8_t>(n);
    } else if (key == "REOPEN") {
      if (value == "ON") s.console.reopen = true;
      else if (value == "OFF") s.console.reopen = false;
    } else if (key == "CAPTURE-TIMES") {
      if (value == "ON") s.console.captureTimes = true;
      else if (value == "OFF") s.console.captureTimes = false;
    } else if (key == "LINE-PULSE") {
      if (int n; ParseKermitCap(value, kMaxPulseMs, n) && n > 0) s.console.pulseMs = static_cast<uint16_t>(n);
    } else if (key == "SCROLLBACK") {
      if (!value.empty() && value.size() <= 6 && value.find_first_not_of("0123456789") == std::string::npos &&
          std::stoul(value) <= kScrollbackMax)
        s.scrollbackLines = static_cast<uint32_t>(std::stoul(value));
    } else if (key == "COMMAND-PREFIX") {
      if (value == "OFF") s.commandPrefix = false;
      else if (uint8_t k = 0; PrefixKeyFromName(value, k)) s.commandPrefix = true, s.prefixKey = k;
    }
  }
  settings = s;
  return true;
}

bool WriteTerminalSettings(const std::string& name, const TerminalSettings& settings) {
  std::string text = std::string("EMULATION=") + (settings.emulation == Emulation::kVt ? "VT100" : "ANSI-BBS") +
                     "\r\nCHARSET=" + (settings.utf8 ? "UTF-8" : "CP437") +
                     "\r\nKERMIT-PACKET=" + std::to_string(settings.kermit.packetLength) +
                     "\r\nKERMIT-WINDOW=" + std::to_string(settings.kermit.window) + "\r\n";
  const ConsoleSettings console;
  if (settings.console.reopen != console.reopen) text += "REOPEN=OFF\r\n";
  if (settings.console.pulseMs != console.pulseMs)
    text += "LINE-PULSE=" + std::to_string(settings.console.pulseMs) + "\r\n";
  if (settings.console.captureTimes != console.captureTimes) text += "CAPTURE-TIMES=ON\r\n";
  // The window's additions only when chosen: a file of the designed setup stays as it was.
  if (settings.scrollbackLines != kScrollbackDefault)
    text += "SCROLLBACK=" + std::to_string(settings.scrollbackLines) + "\r\n";
  if (settings.commandPrefix) text += "COMMAND-PREFIX=" + Upper(PrefixKeyName(settings.prefixKey)) + "\r\n";
  return plat::dos::WriteWholeFile(name, text) == 0;
}

std::string EmulationName(const TerminalSettings& settings) {
  if (settings.emulation == Emulation::kAnsiBbs) return "ANSI-BBS";
  return settings.utf8 ? "VT100/xterm UTF-8" : "VT100/xterm CP437";
}

bool UsablePrefixKey(uint8_t key) {
  // Backspace, Tab and Enter are typed too often to be taken from the host.
  return key >= 0x01 && key <= 0x1F && key != 0x08 && key != 0x09 && key != 0x0D && key != 0x1B;
}

std::string PrefixKeyName(uint8_t key) { return std::string("Ctrl-") + static_cast<char>('@' + (key & 0x1F)); }

bool PrefixKeyFromName(const std::string& name, uint8_t& key) {
  const std::string n = Upper(name);
  if (n.size() != 6 || n.compare(0, 5, "CTRL-") != 0 || n[5] < '@' || n[5] > '_') return false;
  const auto k = static_cast<uint8_t>(n[5] - '@');
  if (!UsablePrefixKey(k)) return false;
  key = k;
  return true;
}

std::string KermitPacketCapName(const KermitCaps& caps) {
  return caps.packetLength > 94 ? std::to_string(caps.packetLength) : "80 (no long packets)";
}

std::string KermitWindowCapName(const KermitCaps& caps) {
  return caps.window > 1 ? std::to_string(caps.window) : "1 (stop-and-wait)";
}
