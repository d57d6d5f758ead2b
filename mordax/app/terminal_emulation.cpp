#include "mordax/app/terminal_emulation.h"

#include "mordax/app/app_objects.h"
#include "mordax/app/scrollback_view.h"
#include "mordax/app/selection.h"
#include "mordax/app/terminal_loop.h"
#include "mordax/comm/uart.h"
#include "mordax/term/ansi_emulator.h"
#include "mordax/term/vt_keys.h"
#include "mordax/xfer/kermit.h"
#include "platform/machine.h"
#include "platform/terminal.h"
#include "mordax/ui/message_line.h"
#include "platform/serial/line_terminal.h"
#include "platform/serial/lines.h"

TerminalSettings TerminalChoice;

namespace {

constexpr uint8_t kAltHome = 151, kAltPgUp = 153, kAltPgDn = 161;
constexpr uint8_t kHome = 71, kPgUp = 73, kPgDn = 81;
constexpr uint8_t kF1 = 59, kF3 = 61, kF9 = 67, kF10 = 68;

// The prefix key was pressed; the next key names the command.
bool g_prefix_pending = false;

// The status line of the prefix mode: its keys as they are now reached.
std::string PrefixStatusLine() {
  const std::string prefix = PrefixKeyName(TerminalChoice.prefixKey);
  std::string line(80, ' ');
  const std::string left = prefix + " F1=Help", right = prefix + " F10=Menu", title = "Tessvaldrine Link";
  line.replace(0, left.size(), left);
  line.replace(32, title.size(), title);
  line.replace(line.size() - right.size(), right.size(), right);
  return line;
}

// The command a key after the prefix names: a hot key as the design has it
// (F1, Alt-X, PgUp...), or a letter as minicom and screen users type it.
int PrefixedCommand(const plat::KeyEvent& key) {
  if (key.Extended()) return IsHotKey(key.Scan()) ? key.Scan() : kKeyTaken;
  const uint8_t c = key.Char();
  if (c == '?' || c == 'z' || c == 'Z') return kF1;
  if (c == 'm' || c == 'M') return kF10;
  const int letter = (c >= 'a' && c <= 'z') ? c - 'a' : (c >= 'A' && c <= 'Z') ? c - 'A' : -1;
  if (letter < 0) return kKeyTaken;
  // The letter's Alt key: the scan code of its key, as Ctrl with it has.
  const auto alt = static_cast<uint8_t>(plat::key::Ctrl(static_cast<char>('a' + letter)) >> 8);
  return IsHotKey(alt) ? alt : kKeyTaken;
}

// What the VT emulation reports, taken to the port and the speaker.
class TerminalVtClient : public VtClient {
 public:
  void Answer(std::string_view bytes) override { SendAnswer(bytes); }
  void Bell() override { plat::M().sound.Ring(220, 200); }  // the ANSI emulator's bell
  // The host names the window: the user's terminal shows it while the program runs.
  void Title(std::string_view title) override {
    if (plat::Terminal* t = plat::Terminal::Active()) t->SetTitle(title);
  }
};

}  // namespace

VtEmulator& Vt() {
  static TerminalVtClient client;
  struct Emulator {
    VtEmulator vt{nullptr, &client};
    Emulator() { vt.SetScrollback(&TerminalScrollback()); }
  };
  static Emulator emulator;
  return emulator.vt;
}

void ApplyTerminalSettings(const TerminalSettings& settings) {
  TerminalChoice = settings;
  Vt().SetUtf8(settings.utf8);
  TerminalScrollback().SetLimit(settings.scrollbackLines);
  // Under VT the mouse is MORDAX's (the selection, the wheel, the host's
  // reports); the terminal's own selection is there with Shift.
  plat::M().mouse.WantReports(VtActive());
  g_prefix_pending = false;
  SetStatusLineText(settings.emulation == Emulation::kVt && settings.commandPrefix ? PrefixStatusLine() : "");
  FitScreen();
  kermitOffer.packetLength = settings.kermit.packetLength;
  kermitOffer.window = settings.kermit.window;
}

Emulation DefaultEmulation(uint8_t com_index) {
  // The lines added for Linux hosts start where those hosts expect; modems,
  // serial devices and telnet boards in the design's ANSI-BBS.
  return MappedToShellHost(com_index) ? Emulation::kVt : Emulation::kAnsiBbs;
}

void ChooseEmulation(Emulation emulation, bool utf8) {
  TerminalSettings settings = TerminalChoice;
  settings.emulation = emulation;
  settings.utf8 = utf8;
  ApplyTerminalSettings(settings);
}

std::string ChooseEmulationInSession(Emulation emulation, bool utf8) {
  const std::string told = CurrentLineTerminal().type;
  ChooseEmulation(emulation, utf8);
  if (!TerminalPort || CurrentLineTerminal().type == told) return {};
  const uint8_t com = TerminalPort->PortComIndex();
  if (!MappedToShellHost(com) || !TerminalPort->CarrierDetect() || PortConnectionEnded(com)) return {};
  return "The host keeps TERM=" + told + " until the next connection.";
}

bool VtActive() { return AnsiEnabled && TerminalChoice.emulation == Emulation::kVt; }

void EmulateChar(uint8_t c) {
  if (!VtActive()) return AnsiWrite(c);
  // The VT emulation writes where the ANSI one would: the TerminalWindow, or
  // chat mode's receive window.
  VtEmulator& vt = Vt();
  if (&vt.Window() != &Ansi().Window()) vt.SetWindow(&Ansi().Window());
  vt.Write(c);
}

bool CommandsBehindPrefix() { return VtActive() && TerminalChoice.commandPrefix; }

int TerminalHotKey(const plat::KeyEvent& key) {
  if (CommandsBehindPrefix()) {
    const bool prefix = !key.Extended() && key.Char() == TerminalChoice.prefixKey;
    if (!g_prefix_pending) {
      g_prefix_pending = prefix;
      return prefix ? kKeyTaken : -1;
    }
    g_prefix_pending = false;
    return prefix ? -1 : PrefixedCommand(key);  // twice: the prefix itself goes
  }
  if (!key.Extended()) return -1;
  const uint8_t scan = key.Scan();
  if (!VtActive()) return IsHotKey(scan) ? scan : -1;
  if (scan == kAltHome) return kHome;
  if (scan == kAltPgUp) return kPgUp;
  if (scan == kAltPgDn) return kPgDn;
  if (scan == kHome || scan == kPgUp || scan == kPgDn || (scan >= kF3 && scan <= kF9)) return -1;
  return IsHotKey(scan) ? scan : -1;
}

bool PassMouseToHost(int code, bool release, int col, int row) {
  constexpr int kCtrlBit = 16;
  if (!VtActive() || !TerminalLive()) return false;
  // Ctrl with a click, or a host that wants no mouse: MORDAX's own (the selection, the right button's menu).
  if (Selecting() || ScrollbackViewing() || Vt().MouseTracking() == 0 || (code & kCtrlBit))
    return SelectionMouse(code, release, col, row);
  const TextWindow& w = Vt().Window();
  if (col < w.Left() || col > w.Right() || row < w.Top() || row > w.Bottom()) return false;
  const std::string bytes =
      VtMouseBytes(Vt().MouseTracking(), Vt().MouseSgr(), code, release, col - w.Left() + 1, row - w.Top() + 1);
  if (!bytes.empty() && TerminalPort) TerminalPort->PutString(bytes);
  return true;
}

bool SendVtKey(const plat::KeyEvent& key) {
  if (!TerminalPort->TransReady()) return false;
  for (char c : VtKeyBytes(key, Vt().Mode(VtMode::kAppCursorKeys), Vt().Utf8()))
    TerminalPort->PutChar(static_cast<uint8_t>(c));
  return true;
}
