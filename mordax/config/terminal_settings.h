// The terminal's emulation, kept beside the Config record: the 530-byte
// layout of MORDAX.DAT has no spare byte, so a setup file NAME.DAT has a small
// text companion NAME.TRM ("EMULATION=VT100", "CHARSET=UTF-8"). Readers of
// the record alone see nothing new; without a companion the design's
// ANSI-BBS emulation is used.
#pragma once
#include <cstdint>
#include <string>

enum class Emulation : uint8_t { kAnsiBbs, kVt };

struct TerminalSettings {
  Emulation emulation = Emulation::kAnsiBbs;
  bool utf8 = true;  // the VT emulation's line: UTF-8, or CP437 bytes
  bool operator==(const TerminalSettings&) const = default;
};

// The companion of a setup file: its extension replaced by TRM.
std::string TerminalSettingsFileName(const std::string& config_name);
// False when the file cannot be read; unknown lines and values are skipped.
bool ReadTerminalSettings(const std::string& name, TerminalSettings& settings);
bool WriteTerminalSettings(const std::string& name, const TerminalSettings& settings);
// "ANSI-BBS", "VT100/xterm UTF-8", "VT100/xterm CP437".
std::string EmulationName(const TerminalSettings& settings);
