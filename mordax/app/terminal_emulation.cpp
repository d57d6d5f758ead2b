#include "mordax/app/terminal_emulation.h"

#include "mordax/app/app_objects.h"
#include "mordax/app/scrollback_view.h"
#include "mordax/app/terminal_loop.h"
#include "mordax/term/ansi_emulator.h"
#include "mordax/term/vt_keys.h"
#include "mordax/xfer/kermit.h"
#include "platform/machine.h"
#include "platform/serial/line_terminal.h"

TerminalSettings TerminalChoice;

namespace {

constexpr uint8_t kAltHome = 151, kAltPgUp = 153, kAltPgDn = 161;
constexpr uint8_t kHome = 71, kPgUp = 73, kPgDn = 81;
constexpr uint8_t kF3 = 61, kF9 = 67;

// What the VT emulation reports, taken to the port and the speaker.
class TerminalVtClient : public VtClient {
 public:
  void Answer(std::string_view bytes) override {
    if (!TerminalPort) return;
    for (char c : bytes) TerminalPort->PutChar(static_cast<uint8_t>(c));
  }
  void Bell() override { plat::M().sound.Ring(220, 200); }  // the ANSI emulator's bell
};

}  // namespace

VtEmulator& Vt() {
  static TerminalVtClient client;
  static VtEmulator emulator(nullptr, &client);
  static bool kept = (emulator.SetScrollback(&TerminalScrollback()), true);
  (void)kept;
  return emulator;
}

void ApplyTerminalSettings(const TerminalSettings& settings) {
  TerminalChoice = settings;
  Vt().SetUtf8(settings.utf8);
  FitScreen();
  kermitOffer.packetLength = settings.kermit.packetLength;
  kermitOffer.window = settings.kermit.window;
}

void ChooseEmulation(Emulation emulation, bool utf8) {
  TerminalSettings settings = TerminalChoice;
  settings.emulation = emulation;
  settings.utf8 = utf8;
  ApplyTerminalSettings(settings);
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
