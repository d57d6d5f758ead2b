#include "mordax/app/terminal_loop.h"

#include <algorithm>
#include <array>

#include "mordax/comm/uart.h"
#include "mordax/app/app_objects.h"
#include "mordax/app/command_line.h"
#include "mordax/app/scrollback_view.h"
#include "mordax/app/selection.h"
#include "mordax/app/setup.h"
#include "mordax/app/terminal_emulation.h"
#include "mordax/ui/input.h"
#include "mordax/ui/message_line.h"
#include "mordax/ui/prompts.h"
#include "mordax/ui/text_window.h"
#include "mordax/ui/window_stack.h"
#include "mordax/term/ansi_emulator.h"
#include "mordax/term/hex_view.h"
#include "mordax/term/vt_keys.h"
#include "platform/machine.h"
#include "platform/serial/line_terminal.h"
#include "platform/serial/lines.h"

bool AnsiEnabled = true;
bool LocalEcho = false;
bool AddLineFeed = false;
bool ChatMode = false;
bool QuitRequested = false;
bool MouseSendActive = false;

namespace {

constexpr uint8_t kCR = 13, kLF = 10;
constexpr int kPointerDelayMs = 100;
constexpr int kReopenLookMs = 250;  // a device back is opened again well within a second
bool g_told_gone = false;
// Received characters one pass shows at most before it looks at the keys: a
// ring's worth takes well under a millisecond, so a flood never holds a key.
constexpr int kMaxCharsPerPass = 4096;

// Scan codes of the hot keys.
constexpr uint8_t kAltD = 32, kAltG = 34, kAltH = 35, kAltL = 38, kAltX = 45, kAltC = 46, kAltB = 48,
                  kF1 = 59, kF2 = 60, kF3 = 61, kF9 = 67, kF10 = 68, kHome = 71, kPgUp = 73, kPgDn = 81;

void OpenMenu();

struct HotKeyTable {
  std::array<bool, 256> hot{};
  std::array<TerminalCommand, 256> command;
  HotKeyTable() {
    for (uint8_t s : {kAltD, kAltG, kAltH, kAltL, kAltX, kAltC, kAltB, kF1, kF2, kF10, kHome, kPgUp, kPgDn})
      hot[s] = true;
    for (int s = kF3; s <= kF9; ++s) hot[s] = true;  // F3 to F9: nothing, and not sent
    command[kAltX] = [] { QuitRequested = true; };
    command[kAltH] = HangUpCommand;
    command[kAltB] = [] { TerminalPort->SendBreak(); };
    command[kF1] = ShowHelp;
    command[kF2] = DisplaySetup;
    command[kHome] = ClearTerminalWindow;
    command[kF10] = OpenMenu;
  }
};

HotKeyTable& HotKeys() {
  static HotKeyTable t;
  return t;
}

uint64_t g_last_received_ms = 0;
// Set for every received character; the next pass turns it into the time
// (reading the clock once a pass, not once a character).
bool g_received = false;
TerminalHooks g_hooks;
int g_mouse_col = 1, g_mouse_row = 1;  // where the left button went down
int g_wheel = 0;  // wheel notches not yet taken by a pass
bool g_live = false;  // the loop has the screen: no command running
std::string g_paste;  // pasted bytes on their way to the host
size_t g_paste_sent = 0;

// A paste while the loop has the screen goes to the host (a prompt takes it as typed keys).
bool PasteToHost(std::string_view text) {
  if (!g_live || !TerminalPort) return false;
  LeaveScrollback();
  const bool vt = VtActive();
  g_paste.erase(0, g_paste_sent);
  g_paste_sent = 0;
  g_paste += VtPasteBytes(text, vt && Vt().Mode(VtMode::kBracketedPaste), vt ? Vt().Utf8() : false);
  return true;
}

// Runs a command of the loop's, which takes the screen (and the mouse) meanwhile.
void RunCommand(const std::function<void()>& command) {
  g_live = false;
  command();
  g_live = true;
}

const char* const kHelpLines[15] = {
    "",
    "   F1      Display this help screen",
    "   F2      Show current configuration",
    "   PgUp    Upload a file using default protocol",
    "   PgDn    Download a file using default protocol",
    "   Alt-D   Select a number to dial",
    "   Alt-H   Hang up",
    "   Alt-C   Chat mode",
    "   Alt-G   Grab the screen to disk",
    "   Alt-X   Quit Tessvaldrine Link",
    "   Alt-L   Host Mode",
    "   Home    Clear the screen",
    "",
    "   F10     Select the menu bar",
    "",
};

// The empty lines the prefix mode's and the scrollback's lines take.
constexpr size_t kPrefixHelpLine = 12, kScrollbackHelpLine = 14;

// Under VT keys Home, PgUp and PgDn go to the host; their commands move to Alt.
const char* const kVtHelpLines[15] = {
    nullptr, nullptr, nullptr,
    "   Alt-PgUp Upload a file using default protocol",
    "   Alt-PgDn Download a file, default protocol",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "   Alt-Home Clear the screen",
    nullptr, nullptr,
    "   Shift-PgUp/PgDn Scrollback  (/ finds)",
};

// The TerminalWindow: entry 0 of the WindowStack, and the emulator's window.
TextWindow& TerminalTextWindow() {
  static TextWindow w(1, 2, 80, 25, kTerminalColor);
  return w;
}

// The user's terminal's size, as the platform last told it.
int g_terminal_rows = plat::kScreenRows, g_terminal_cols = plat::kScreenCols;

WindowRecord TerminalWindowRecord() {
  const TextWindow& w = TerminalTextWindow();
  WindowRecord base;
  base.rect = {w.Left(), w.Top(), w.Right(), w.Bottom()};
  base.attr = kTerminalColor;
  return base;
}

// Plain output goes where the emulator writes: the TerminalWindow, or chat
// mode's receive window while that is selected.
void WriteToTerminal(uint8_t c) { Ansi().Window().WriteChar(c); }

// A received character on the screen: through the emulation, or plain.
void ShowChar(uint8_t c) {
  if (AnsiEnabled)
    EmulateChar(c);
  else
    WriteToTerminal(c);
}
void ShowText(std::string_view text) {
  for (char c : text) ShowChar(static_cast<uint8_t>(c));
}

bool g_hex_view = false;
HexView g_hex;

void SendText(const std::string& text) {
  for (char c : text) TerminalPort->PutChar(static_cast<uint8_t>(c));
}

void OpenMenu() {
  MouseSendActive = false;
  if (Terminal().run_menu) Terminal().run_menu(kMenuFirstItem);
  SelectTerminalWindow();
  SetUpTerminalMouse();
}

// How long an idle terminal may wait: until the mouse pointer is due back
// after the last received character, else for the next event.
int IdleWaitMs() {
  // A device that went is looked for again a few times a second.
  if (g_told_gone && TerminalChoice.console.reopen) return kReopenLookMs;
  if (!MouseInUse || HideMouse || plat::M().mouse.Shown()) return plat::kWaitForEvent;
  uint64_t now = plat::M().clock->NowMs();
  uint64_t due = g_last_received_ms + kPointerDelayMs + 1;  // "more than" 100 ms
  return due > now ? static_cast<int>(due - now) : plat::kWaitForEvent;
}

// A connection the far end closed has no carrier and no modem to say so:
// the terminal says it, once.
bool g_told_ended = false;
bool g_had_carrier = false;
void WatchForEndedConnection() {
  const uint8_t com = TerminalPort->PortComIndex();
  const bool ended = PortConnectionEnded(com);
  // The call's last text is on disk the moment it ends.
  const bool carrier = TerminalPort->CarrierDetect();
  if (g_had_carrier && !carrier && g_hooks.flush_capture) g_hooks.flush_capture();
  g_had_carrier = carrier;
  if (ended && !g_told_ended) {
    const std::string why = PortConnectionEndReason(com);
    ShowMessage((why.empty() ? "Connection closed by " + PortDestination(com) + "." : why) + "  Alt-D connects again.",
                false, false);
  }
  g_told_ended = ended;
}

// A device that went (unplugged, its far end closed) is told of once, with
// the way to open it again; once it is back under its name it is opened again
// with the port's settings, unless Setup says to leave that to the user.
void WatchForGoneDevice() {
  const uint8_t com = TerminalPort->PortComIndex();
  bool gone = !PortConnectionEnded(com) && PortDeviceGone(com);
  // The name the user gave, without the device it led to: the line has room for it.
  std::string name = PortDestination(com);
  name = name.substr(0, name.find(" -> "));
  if (gone && TerminalChoice.console.reopen && PortDeviceBack(com)) {
    std::string why;
    if (ReopenPort(com, why)) {
      if (TerminalModem) TerminalModem->ForgetAnswers();
      ShowMessage(ComName(com) + ": " + name + " is back", false, false);
      gone = false;
    }
  } else if (gone && !g_told_gone) {
    ShowMessage(StatusText(TerminalPort->DeviceFault()) + ": " + name + " is gone.  " +
                    (TerminalChoice.console.reopen ? "Opened again when back." : "Setup / Com Port opens it again."),
                false, false);
  }
  g_told_gone = gone;
}

void ConfirmQuit() {
  QuitRequested = AskYesNo("Do you really want to quit? ", 'Y');
  DrawStatusLine();
  if (TerminalPort->CarrierDetect() && AskYesNo("Do you want to hang up? ", 'Y')) {
    HangUpModem();
    QuitRequested = true;
  }
}

}  // namespace

TerminalHooks& Terminal() { return g_hooks; }

bool IsHotKey(uint8_t scan) { return HotKeys().hot[scan]; }

void SetHotKeyCommand(uint8_t scan, TerminalCommand command) {
  HotKeys().hot[scan] = true;
  HotKeys().command[scan] = std::move(command);
}

bool RunHotKey(uint8_t scan) {
  if (!IsHotKey(scan)) return false;
  if (const TerminalCommand& c = HotKeys().command[scan]) c();
  return true;
}

void TerminalResized(int rows, int cols) {
  g_terminal_rows = rows;
  g_terminal_cols = cols;
  FitScreen();
}

void FitScreen() {
  plat::TextScreen& screen = plat::M().screen;
  // The VT emulation chosen, even while the emulation is off (ANSI Off): the window stays as the host knows it.
  const bool vt = TerminalChoice.emulation == Emulation::kVt;
  const int rows = vt ? std::max(g_terminal_rows, plat::kScreenRows) : plat::kScreenRows;
  const int cols = vt ? std::max(g_terminal_cols, plat::kScreenCols) : plat::kScreenCols;
  TextWindow& w = TerminalTextWindow();
  if (rows != screen.Rows() || cols != screen.Cols()) {
    LeaveScrollback();
    const bool folded = screen.TopRowFolds();
    const int old_cols = screen.Cols();
    // The emulation writes where the ANSI one would (the TerminalWindow, or chat mode's window).
    if (vt && &Vt().Window() != &Ansi().Window()) Vt().SetWindow(&Ansi().Window());
    // Fewer rows keep the host's cursor in sight, as a terminal does: the lines above it go up.
    const int window_rows = rows - w.Top() + 1;
    const int lift = vt && &Vt().Window() == &w ? std::max(0, Vt().CursorRow() - window_rows + 1) : 0;
    for (int r = 0; r < lift; ++r) {
      const auto& cells = screen.Cells();
      TerminalScrollback().Push(&cells[static_cast<size_t>(w.Top() - 1 + r) * screen.Cols() + (w.Left() - 1)], w.Width());
    }
    if (lift > 0) screen.Scroll(w.Top() - 1, w.Left() - 1, w.Bottom() - 1, w.Right() - 1, lift, w.TextAttr());
    screen.Resize(rows, cols);
    w.SetRect(1, 2, cols, rows);
    if (cols > old_cols) screen.Fill(0, old_cols, 0, cols - 1, ' ', kStatusColor);
    if (folded) screen.MarkTopRowFoldable();
    SetBaseWindow(TerminalWindowRecord());
    if (vt) Vt().Resized(lift);
    if (MouseInUse) SetMouseWindow(w.Left(), w.Top(), w.Right(), w.Bottom());
  }
  // The status line may fold away on a terminal one row short from the start.
  if (!screen.TopRowFoldable()) screen.MarkTopRowFoldable();
  // What telnet, SSH and a pty tell the host: the emulation and the TerminalWindow's size.
  // Under ANSI-BBS a Linux host hears "ansi", which every terminfo has.
  LineTerminal told{vt ? "xterm" : "ansi", w.Width(), w.Height()};
  if (!vt) told.rows = 24;  // the designed TerminalWindow, rows 2 to 25
  const LineTerminal& now = CurrentLineTerminal();
  if (told.type == now.type && told.cols == now.cols && told.rows == now.rows) return;
  SetLineTerminal(told);
  TellLinesWindowSize();
}

void SelectTerminalWindow() {
  TextWindow& w = TerminalTextWindow();
  // The cursor is the remote's: taking the window back must not home it.
  CursorState cursor = SaveCursor();
  Window(w.Left(), w.Top(), w.Right(), w.Bottom());
  RestoreCursor(cursor);
  TextAttr = w.TextAttr();
}

void ClearTerminalWindow() {
  TextWindow& w = TerminalTextWindow();
  w.SetTextAttr(kTerminalColor);
  w.ClrScr();
  // A clean terminal: a cursor a board hid comes back, text wraps again.
  if (!VtActive()) Ansi().ResetModes();
}

void HangUpModem() {
  if (g_hooks.flush_capture) g_hooks.flush_capture();
  ShowMessage("Hanging up...", false, false);
  if (TerminalModem->ModemAnswered()) {
    TerminalModem->EscapeToCommand();
    plat::DelayMs(1500);
    TerminalModem->Hangup(0, false);
  } else {
    // No modem has spoken on this line (a pty, a cable to a console): "+++"
    // and ATH0 would reach the remote as typed text. DTR alone hangs up.
    TerminalModem->Hangup(0, true);
  }
  DrawStatusLine();
}

void TerminalWrite(std::string_view text) {
  for (char c : text) WriteToTerminal(static_cast<uint8_t>(c));
}

void SetHexView(bool on) {
  if (on && !g_hex_view) g_hex.Reset();
  if (on != g_hex_view && Ansi().Window().WhereX() != 1) ShowText("\r\n");
  g_hex_view = on;
}
bool HexViewOn() { return g_hex_view; }

void ReceiveChar(uint8_t c) {
  TerminalHooks& hooks = g_hooks;
  g_received = true;
  if (TerminalModem) TerminalModem->NoteReceived(c);
  if (ChatMode && hooks.chat_select_receive) hooks.chat_select_receive();
  if (MouseInUse) HideMousePointer();
  if (g_hex_view)
    ShowText(g_hex.Feed(c));
  else if (c != 0)
    ShowChar(c);
  if (ChatMode && hooks.chat_leave_receive) hooks.chat_leave_receive();
  if (hooks.capture) hooks.capture(c);
  if (g_hex_view) return;
  if (c == kCR && AddLineFeed) {
    WriteToTerminal(kLF);
    if (hooks.capture) hooks.capture(kLF);
  }
}

void SendAnswer(std::string_view bytes) {
  if (!TerminalPort || TerminalPort->OutBuffFree() < bytes.size()) return;
  for (char c : bytes) TerminalPort->PutChar(static_cast<uint8_t>(c));
}

void CursorReport() { SendAnswer("\033[25;01R"); }

void HangUpCommand() {
  if (!AskYesNo("Hangup modem? ", 'Y')) return;
  bool dtr = false, rts = false;
  TerminalPort->GetModemLines(dtr, rts);
  TerminalPort->SetDtr(false);
  plat::DelayMs(500);
  TerminalPort->SetModemLines(dtr, rts);
  if (TerminalPort->CarrierDetect()) HangUpModem();
  TerminalPort->SetModemLines(dtr, rts);
}

void ShowHelp() {
  WindowRecord* w = OpenWindow(15, 4, 66, 19, kTerminalColor, kTerminalColor, true,
                               "   For more info see MORDAX.DOC   ");
  if (!w) FatalError("Insufficient memory");
  // With the commands behind the prefix every key listed is typed after it.
  const bool prefixed = CommandsBehindPrefix();
  const std::string prefix = PrefixKeyName(TerminalChoice.prefixKey);
  DrawFrame(w->rect, kTerminalColor, "   For more info see MORDAX.DOC   ",
            prefixed ? " Commands: " + prefix + ", then the key " : " Press ESC ");
  // 15 lines in 14 rows: the opening empty line scrolls away, no line end
  // after the last one.
  for (size_t i = 0; i < std::size(kHelpLines); ++i) {
    if (i > 0) WriteText("\r\n");
    if (prefixed && i == kPrefixHelpLine)
      WriteText("   " + prefix + " twice sends " + prefix + "; x quits, m menu");
    else  // after the prefix the designed keys themselves; the scrollback's stay as they are
      WriteText(VtActive() && kVtHelpLines[i] && (!prefixed || i == kScrollbackHelpLine) ? kVtHelpLines[i]
                                                                                          : kHelpLines[i]);
  }
  CursorState cursor = SaveCursor();
  HiddenCursor();
  WaitKey();
  RestoreCursor(cursor);
  CloseWindow(w);
}

void MouseSend(uint16_t events, int col, int row) {
  if (!MouseSendActive) return;
  if (events & plat::kLeftPressed) {
    g_mouse_col = col;
    g_mouse_row = row;
  }
  if (!(events & plat::kLeftReleased)) return;
  int n = col - g_mouse_col;
  if (n >= 0) {
    std::string text = FastRead(n + 1, g_mouse_row, g_mouse_col);
    if (text == " ")
      TerminalPort->PutChar(kCR);
    else
      SendText(text);
  }
  if (MouseCR) TerminalPort->PutChar(kCR);
}

void SetUpTerminalMouse() {
  if (!MouseInUse) return;
  SetMouseTextPointer(0xFFFF, 0x7700);
  const TextWindow& w = TerminalTextWindow();
  SetMouseWindow(w.Left(), w.Top(), w.Right(), w.Bottom());
  if (!HideMouse) ShowMousePointer();
}

bool SendKey(uint16_t key_word) {
  if (!TerminalPort->TransReady()) return false;
  uint8_t c = key_word & 0xFF;
  if (c == 0) {
    TerminalPort->PutChar(0);
    TerminalPort->PutChar(static_cast<uint8_t>(key_word >> 8));
  } else {
    TerminalPort->PutChar(c);
  }
  return true;
}

bool StartTerminal() {
  SetCursorReportHook(CursorReport);
  if (MouseInUse) {
    ResetMouse();
    SetLeftButtonHandler(MouseSend);
  }
  plat::M().mouse.SetWheelCall([](int delta, int, int) {
    if (g_live) g_wheel += delta;  // (a menu or a window of MORDAX's has the wheel to itself)
  });
  plat::M().mouse.SetPassCall(PassMouseToHost);
  plat::M().keyboard.SetPasteCall(PasteToHost);
  FitScreen();
  SetBaseWindow(TerminalWindowRecord());
  Ansi().SetWindow(&TerminalTextWindow());
  ClearTerminalWindow();
  SelectTerminalWindow();
  QuitRequested = false;
  g_last_received_ms = 0;
  g_received = false;
  g_live = true;
  return true;
}

bool TerminalPass() {
  bool busy = false;
  if (MouseInUse) {
    uint64_t now = plat::M().clock->NowMs();
    if (g_received) {
      g_last_received_ms = now;
      g_received = false;
    }
    if (!HideMouse && now - g_last_received_ms > kPointerDelayMs) ShowMousePointer();
  }
  // Everything that is ready is shown before the keys are looked at: the
  // ring empties, and the line is read again in whole blocks.
  if (TerminalPort->CharReady()) {  // the host's output is live
    CancelSelection();
    LeaveScrollback();
  }
  if (g_wheel != 0) {
    ScrollbackWheel(g_wheel);
    g_wheel = 0;
    busy = true;
  }
  for (int n = 0; n < kMaxCharsPerPass && TerminalPort->CharReady(); ++n) {
    if (!AnsiEnabled) Ansi().Window().SetTextAttr(kTerminalColor);
    uint8_t c = 0;
    TerminalPort->GetChar(c);
    ReceiveChar(c);
    if (Terminal().zmodem_auto_start) {
      // A transfer it starts has the line: no mouse report may go into it.
      g_live = false;
      Terminal().zmodem_auto_start(c);
      g_live = true;
    }
    busy = true;
  }
  if (!AnsiEnabled) Ansi().Window().SetTextAttr(kTerminalColor);
  // A paste goes out as fast as the line takes it, before the keys typed after it.
  while (g_paste_sent < g_paste.size() && TerminalPort->TransReady()) {
    TerminalPort->PutChar(static_cast<uint8_t>(g_paste[g_paste_sent++]));
    busy = true;
  }
  if (g_paste_sent == g_paste.size()) g_paste.clear(), g_paste_sent = 0;
  if (g_paste.empty() && KeyWaiting()) {
    plat::KeyEvent k = ReadKeyEvent();
    busy = true;
    int hot = -1;
    if (ScrollbackKey(k) || (hot = TerminalHotKey(k)) == kKeyTaken) {
      // the view's key, or a prefix: nothing goes to the host
    } else if (hot >= 0) {
      RunCommand([hot] { RunHotKey(static_cast<uint8_t>(hot)); });
      // The terminal takes the screen back.
      SelectTerminalWindow();
      SetUpTerminalMouse();
    } else if ((VtActive() ? SendVtKey(k) : SendKey(k.word)) && !k.Extended() && LocalEcho) {
      auto echo = ChatMode && Terminal().chat_echo ? Terminal().chat_echo : WriteToTerminal;
      echo(k.Char());
      if (k.Char() == kCR && AddLineFeed) echo(kLF);
    }
  }
  MouseSendActive = true;
  if (MouseButtonWaiting()) {
    busy = true;
    if (TakeMouseButton().button == plat::kMouseRight) RunCommand(OpenMenu);
  }
  if (!busy) {
    WatchForEndedConnection();
    WatchForGoneDevice();
  }
  if (QuitRequested) RunCommand(ConfirmQuit);
  return busy;
}

bool TerminalLive() { return g_live; }

void TerminalLoop() {
  if (!StartTerminal()) return;
  RunCommand(OpenMenu);
  if (MouseInUse && !HideMouse) MouseGotoXY(79, 24);
  SetUpTerminalMouse();
  do {
    // Nothing to do: wait in the idle step until a key, a line event or the
    // pointer is due back.
    if (!TerminalPass()) plat::M().pump.Idle(IdleWaitMs());
  } while (!QuitRequested);
  g_live = false;
}
