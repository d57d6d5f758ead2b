// Real programs under the VT emulation, checked against an independent
// emulator. A program runs on a pseudo-terminal of the terminal window's size
// (80x24) with TERM=xterm; what it writes goes through MORDAX's VtEmulator,
// whose answers go back to it, and is recorded. The recording is then played
// to a tmux pane of the same size, and the two screens are compared cell by
// cell (as text: tmux's capture-pane).
#pragma once
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "mordax/term/vt_emulator.h"
#include "platform/machine.h"

namespace vtref {

constexpr int kCols = 80, kRows = 24;
// The terminal's size: the designed terminal window's, or a larger window's.
struct Size {
  int cols = kCols, rows = kRows;
};

class PtyProgram : private VtClient {
 public:
  // Starts argv in dir on a new pty of the size (80x24) with TERM=xterm, a
  // UTF-8 locale and HOME=dir, plus env.
  PtyProgram(const std::vector<std::string>& argv, const std::string& dir,
             const std::vector<std::string>& env = {}, Size size = {});
  ~PtyProgram() override;
  bool started() const { return pid_ > 0; }

  // Types bytes as a keyboard would.
  void Type(const std::string& bytes);
  // Reads and emulates until the program has been quiet for quiet_ms (or max_ms passed).
  void Settle(int quiet_ms = 400, int max_ms = 8000);
  // Waits for the program to end (killed after timeout_ms); its status.
  int Wait(int timeout_ms = 5000);

  const std::string& recording() const { return recording_; }
  // The emulation's screen: the terminal window's rows as UTF-8, trailing blanks cut.
  std::vector<std::string> Screen() const;
  int CursorRow() const;  // 0-based within the terminal
  int CursorCol() const;
  VtEmulator& vt() { return vt_; }
  const std::string& answers() const { return answers_; }

 private:
  void Answer(std::string_view bytes) override;
  void Bell() override {}
  bool ReadOnce(int timeout_ms);

  Size size_;
  plat::Machine machine_;
  TextWindow window_{1, 2, 80, 25};
  VtEmulator vt_{&window_, this};
  int master_ = -1;
  pid_t pid_ = -1;
  std::string recording_;
  std::string answers_;
};

struct ReferenceScreen {
  std::vector<std::string> lines;  // the rows, trailing blanks cut
  int cursor_row = -1, cursor_col = -1;
  std::string error;
};

// Plays bytes to a tmux pane of the size (raw, so nothing is translated) and captures it.
ReferenceScreen PlayToTmux(const std::string& bytes, const std::string& dir, Size size = {});

// The rows where two screens differ, for an assertion message; empty when equal.
std::string Differences(const std::vector<std::string>& ours, const std::vector<std::string>& reference);

}  // namespace vtref
