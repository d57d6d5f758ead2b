// The terminal's emulation and the caps on Kermit's packets, kept beside the
// Config record: the 530-byte layout of MORDAX.DAT has no spare byte, so a
// setup file NAME.DAT has a small text companion NAME.TRM ("EMULATION=VT100",
// "CHARSET=UTF-8", "KERMIT-PACKET=9024", "KERMIT-WINDOW=31", "SCROLLBACK=10000",
// "COMMAND-PREFIX=OFF" or "COMMAND-PREFIX=CTRL-A"). Readers of the
// record alone see nothing new; without a companion the design's ANSI-BBS
// emulation is used, and a missing or unreadable line keeps its default.
#pragma once
#include <cstdint>
#include <string>

enum class Emulation : uint8_t { kAnsiBbs, kVt };

// The most Kermit may offer the peer: the longest packet (0, or anything up
// to 94, is the plain 80-character packet) and the window (0 or 1 is one
// packet at a time). The peer's own offer may make either smaller.
constexpr uint16_t kKermitPacketCapMax = 9024;
constexpr uint8_t kKermitWindowCapMax = 31;
struct KermitCaps {
  uint16_t packetLength = kKermitPacketCapMax;
  uint8_t window = kKermitWindowCapMax;
  bool operator==(const KermitCaps&) const = default;
};

// A board's serial console: a device that comes back is opened again by
// itself ("REOPEN=OFF" to leave it to Setup), how long a DTR or RTS pulse
// lasts ("LINE-PULSE=100", milliseconds; long enough for the reset circuits
// of ESP32 and Arduino boards), and a timestamp at the start of each line of
// the capture file ("CAPTURE-TIMES=ON"). Written only where not the default.
constexpr uint16_t kDefaultPulseMs = 100;
constexpr uint16_t kMaxPulseMs = 5000;
struct ConsoleSettings {
  bool reopen = true;
  uint16_t pulseMs = kDefaultPulseMs;
  bool captureTimes = false;
  bool operator==(const ConsoleSettings&) const = default;
};
// The VT emulation's scrollback: lines kept, at most.
constexpr uint32_t kScrollbackDefault = 10000, kScrollbackMax = 100000;
constexpr uint8_t kPrefixCtrlA = 0x01;

struct TerminalSettings {
  Emulation emulation = Emulation::kAnsiBbs;
  bool utf8 = true;  // the VT emulation's line: UTF-8, or CP437 bytes
  KermitCaps kermit;
  ConsoleSettings console;
  uint32_t scrollbackLines = kScrollbackDefault;
  // Under the VT emulation: every key goes to the host and the commands are
  // reached by the prefix key (a control character) and then their key.
  bool commandPrefix = false;
  uint8_t prefixKey = kPrefixCtrlA;
  bool operator==(const TerminalSettings&) const = default;
};

// A whole number from 0 to most, as typed or stored; false for anything else.
bool ParseKermitCap(const std::string& text, int most, int& value);

// The companion of a setup file: its extension replaced by TRM.
std::string TerminalSettingsFileName(const std::string& config_name);
// False when the file cannot be read; unknown lines and values are skipped.
// unsaved: the emulation when the file names none (the line's own default).
bool ReadTerminalSettings(const std::string& name, TerminalSettings& settings,
                          Emulation unsaved = Emulation::kAnsiBbs);
bool WriteTerminalSettings(const std::string& name, const TerminalSettings& settings);
// "ANSI-BBS", "VT100/xterm UTF-8", "VT100/xterm CP437".
std::string EmulationName(const TerminalSettings& settings);
// "Ctrl-A" for a prefix key; PrefixKeyFromName takes "CTRL-A" (any case) back,
// false for what cannot be a prefix (Ctrl-H, Ctrl-I, Ctrl-M and non-controls).
std::string PrefixKeyName(uint8_t key);
bool PrefixKeyFromName(const std::string& name, uint8_t& key);
bool UsablePrefixKey(uint8_t key);
// "9024", or "80 (no long packets)"; "31", or "1 (stop-and-wait)".
std::string KermitPacketCapName(const KermitCaps& caps);
std::string KermitWindowCapName(const KermitCaps& caps);
