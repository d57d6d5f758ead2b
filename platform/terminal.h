// The user's terminal: taken over at start (raw mode, alternate screen), kept
// up to date from the machine's text screen, read for keys and mouse reports,
// and given back exactly as it was found on every way out (Stop, an exit step,
// a signal, a crash). Around a child program it is suspended and resumed.
//
// The terminal is an IdleSource on the machine's pump: each pump reads what
// the terminal sent and, when the screen changed, redraws at most every
// kMinRenderIntervalMs. Just before the pump blocks it redraws at once when
// the last redraw is that long ago, or the caller will not wait (Idle(0)), so
// an echo or a prompt shows at once. A screen changed again within the
// interval is output pouring in (a pty hands it over in pieces of a few KB,
// with a moment between them): the wait is first held to kSettleUs, and only
// if nothing comes in that time is the screen drawn; a flood is drawn at the
// interval's rate and its last bytes as soon as the line goes quiet.
//
// A program's main():
//   plat::InstallExitHandlers();
//   plat::Machine machine(std::make_unique<plat::RealClock>());
//   plat::Terminal terminal;
//   if (!terminal.Start()) { print terminal.Error(); return 2; }
//   ...
//   plat::Exit(status);   // steps, then the terminal is put back
// Colours: 16 when the terminal has them (the xterm family always: a plain
// "xterm" or "screen" is driven through its 256-colour entry); on a terminal
// with 8 (the Linux console, 64 colour pairs), bright foregrounds are bold and
// bright backgrounds are lost. While the terminal is smaller than the screen it
// shows a notice, and what is typed meanwhile is dropped.
// The terminal must take UTF-8 (the locale's, else C.UTF-8, is used).
#pragma once
#include <termios.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/idle.h"
#include "platform/key_decoder.h"
#include "platform/render.h"

namespace plat {

struct Machine;
class CursesTarget;

// The terminfo entry used for the terminal type named in TERM (see terminal.cpp).
std::string ChooseTerminalType(const std::string& term, int fd);
// A title as it may go to the terminal: printable characters only (UTF-8
// kept where it is valid, a control or a broken sequence dropped, so that no
// text from a host acts on the user's terminal), at most kMaxTitle bytes.
constexpr size_t kMaxTitle = 200;
std::string SafeTitle(std::string_view title);

class Terminal : public IdleSource {
 public:
  static constexpr int kMinRenderIntervalMs = 20;
  // How long the line must stay quiet before a change made within the
  // interval is drawn: far more than the moment between a pty's pieces, far
  // less than anyone can see.
  static constexpr int kSettleUs = 2000;

  struct Options {
    int in_fd = 0;
    int out_fd = 1;
    // The machine's screen takes the terminal's size, never less than the
    // minimum (PELTRO); otherwise it keeps its own (MORDAX's 80x25).
    bool follow_size = false;
    int min_rows = kScreenRows, min_cols = kScreenCols;
    // When set, called with the terminal's size at the start and on every
    // resize instead of the above: the program fits its screen itself.
    std::function<void(int rows, int cols)> fit_screen;
  };

  Terminal();
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Takes the terminal for the installed machine. False (with a reason in
  // Error()) when in_fd is not a terminal or the terminal type is unknown.
  bool Start(const Options& options);
  bool Start() { return Start(Options{}); }
  // Gives the terminal back as it was found. Safe to call more than once.
  void Stop();
  bool Started() const { return started_; }
  const std::string& Error() const { return error_; }

  // Normal mode and main screen for a child program; then the terminal is
  // taken again and everything redrawn.
  void Suspend();
  void Resume();
  bool Suspended() const { return suspended_; }

  // Draws what changed now (everything when full).
  void Render(bool full = false);
  // The window's title (a host's, under the VT emulation); the one the
  // terminal had is put back (xterm's title stack) when the program ends or
  // hands the terminal to a child.
  void SetTitle(std::string_view title);
  // Puts UTF-8 text on the system clipboard through the terminal (OSC 52;
  // a terminal that does not allow it ignores it), at most kMaxClipboard bytes.
  static constexpr size_t kMaxClipboard = 100000;
  void CopyToClipboard(std::string_view text);
  // The terminal's size in rows and columns.
  void Size(int& rows, int& cols);
  // How many times the terminal was brought up to date.
  uint64_t Renders() const { return renders_; }

  // The running terminal, if any.
  static Terminal* Active();

  // IdleSource
  void CollectFds(std::vector<pollfd>& fds) override;
  void Service() override;
  int NextDeadlineMs() override;
  int BeforeWait(int max_ms) override;
  void AfterWait(const std::vector<pollfd>& fds) override;

 private:
  void ReadInput();
  void Deliver(std::vector<DecodedInput>& events);
  void UpdateMouseMode();
  void WriteRaw(const std::string& bytes);
  void HandleResize();
  void FollowSize();

  Machine* machine_ = nullptr;
  Options options_;
  bool started_ = false, suspended_ = false;
  bool mouse_on_ = false;
  bool input_closed_ = false;
  std::string error_;
  std::string cursor_normal_;  // the terminal's "cnorm"
  void* screen_ = nullptr;  // ncurses SCREEN, and the FILEs it writes and reads
  void* out_file_ = nullptr;
  void* in_file_ = nullptr;
  termios saved_{};
  std::unique_ptr<CursesTarget> target_;
  std::unique_ptr<Renderer> renderer_;
  KeyDecoder decoder_;
  uint64_t last_render_ms_ = 0;
  // A wait held to see whether more output comes, and when it was to end.
  bool settling_ = false;
  uint64_t settle_due_us_ = 0;
  uint64_t renders_ = 0;
  std::string title_;  // set by the program; empty: the terminal's own
  bool title_pushed_ = false;
};

}  // namespace plat
