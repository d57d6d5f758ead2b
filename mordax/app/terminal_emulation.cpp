#include "mordax/app/terminal_emulation.h"

#include "mordax/app/app_objects.h"
#include "mordax/app/terminal_loop.h"
#include "mordax/comm/uart.h"
#include "mordax/term/ansi_emulator.h"
#include "mordax/term/vt_keys.h"
#include "mordax/xfer/kermit.h"
#include "platform/machine.h"
#include "platform/serial/line_terminal.h"
#include "platform/serial/lines.h"

TerminalSettings TerminalChoice;

namespace {

constexpr uint8_t kAltHome = 151, kAltPgUp = 153, kAltPgDn = 161;
constexpr uint8_t kHome = 71, kPgUp = 73, kPgDn = 81;
constexpr uint8_t kF3 = 61, kF9 = 67;

// What the VT emulation reports, taken to the port and the speaker.
class TerminalVtClient : public VtClient {
 public:
  void Answer(std::string_view bytes) override { SendAnswer(bytes); }
  void Bell() override { plat::M().sound.Ring(220, 200); }  // the ANSI emulator's bell
};

}  // namespace

VtEmulator& Vt() {
  static TerminalVtClient client;
  static VtEmulator emulator(nullptr, &client);
  return emulator;
}

void ApplyTerminalSettings(const TerminalSettings& settings) {
  TerminalChoice = settings;
  Vt().SetUtf8(settings.utf8);
  // What telnet and SSH tell the host: the emulation and the TerminalWindow's size.
  // Under ANSI-BBS a Linux host hears "ansi", which every terminfo has.
  SetLineTerminal({settings.emulation == Emulation::kVt ? "xterm" : "ansi", 80, 24});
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
  if (&Vt().Window() != &Ansi().Window()) Vt().SetWindow(&Ansi().Window());
  Vt().Write(c);
}

int TerminalHotKey(const plat::KeyEvent& key) {
  if (!key.Extended()) return -1;
  const uint8_t scan = key.Scan();
  if (!VtActive()) return IsHotKey(scan) ? scan : -1;
  if (scan == kAltHome) return kHome;
  if (scan == kAltPgUp) return kPgUp;
  if (scan == kAltPgDn) return kPgDn;
  if (scan == kHome || scan == kPgUp || scan == kPgDn || (scan >= kF3 && scan <= kF9)) return -1;
  return IsHotKey(scan) ? scan : -1;
}

bool SendVtKey(const plat::KeyEvent& key) {
  if (!TerminalPort->TransReady()) return false;
  for (char c : VtKeyBytes(key, Vt().Mode(VtMode::kAppCursorKeys), Vt().Utf8()))
    TerminalPort->PutChar(static_cast<uint8_t>(c));
  return true;
}
