// End-to-end tests of the real programs: a command runs in a detached tmux
// session of a fixed size on a private tmux server (its own -L socket, so
// parallel tests never meet), keys are sent to it, its screen is captured,
// and its exit status is read once it ends. The server is always killed.
//
//   e2e::TmuxSession s;
//   ASSERT_TRUE(s.Start({TV_BINARY_DIR "/mordax/app/mordax"}, {.dir = tmp}));
//   ASSERT_TRUE(s.WaitForText("F1=Help"));
//   s.SendKeys({"M-x"});
//   s.SendText("Y");
//   auto status = s.WaitForExit();
#pragma once
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

struct SessionOptions {
  int cols = 80;
  int rows = 25;
  std::string dir;                                         // working directory (empty: ours)
  std::vector<std::pair<std::string, std::string>> env;    // added to the command's environment
                                                           // (XDG_CONFIG_HOME: dir/.config unless given)
  std::string term = "tmux-256color";                      // TERM inside the pane
};

class TmuxSession {
 public:
  TmuxSession();
  ~TmuxSession();  // kills the server
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Runs argv in a new session (through a small shell that records its exit
  // status; argv is passed as arguments, never as shell text, and the
  // program is that shell's child, not the pane's first process). The pane
  // stays after the command ends, so its last screen can be read.
  bool Start(const std::vector<std::string>& argv, const SessionOptions& options = {});

  // Named keys as tmux knows them: "F1", "Escape", "Enter", "Up", "NPage",
  // "BSpace", "Tab", "BTab", "C-c", "M-x", "S-F1", "C-Left"...
  // What follows an "Escape" waits a moment: sent right behind it, a key's
  // sequence would be read with the ESC as one (an Alt key, or nothing).
  bool SendKeys(const std::vector<std::string>& keys);
  // Text typed as it is (never read as key names).
  bool SendText(std::string_view text);
  // Text pasted as a terminal pastes it (paste-buffer): line ends become CR,
  // and the paste comes bracketed when the program asked for that.
  bool Paste(std::string_view text);

  // Changes the window's size (the program gets SIGWINCH).
  bool Resize(int cols, int rows);

  // The pane's text, one string per row (trailing blanks cut by tmux).
  std::vector<std::string> Lines();
  // The whole pane as one string; with escapes, the colours as SGR sequences.
  std::string Capture(bool escapes = false);
  // Polls the pane (every 50 ms, at most timeout_ms) until text appears.
  bool WaitForText(std::string_view text, int timeout_ms = 5000);
  // A tmux format of the pane ("#{cursor_x}", "#{alternate_on}", ...).
  std::string Format(std::string_view format);

  // The first process named name below the pane's (the program under the harness's shell), 0 when none.
  pid_t FindProgram(const std::string& name);

  bool Dead();
  // Waits (at most timeout_ms) for the command to end; its exit status
  // (128 + n when signal n killed it), or nothing on time-out.
  std::optional<int> WaitForExit(int timeout_ms = 5000);

  void Kill();
  const std::string& socket_name() const { return socket_; }
  // The last tmux error output (for assertion messages).
  const std::string& last_error() const { return last_error_; }

 private:
  int Tmux(const std::vector<std::string>& args, std::string* out = nullptr);
  void KeepEscapeAlone();

  std::string socket_;
  std::string config_;
  std::string status_file_;
  std::string last_error_;
  bool running_ = false;
  std::chrono::steady_clock::time_point escape_sent_{};
  bool escape_last_ = false;
};

// A new private folder for the running test, named prefix_PID_TESTNAME in the
// temporary directory, so that no setup file of anyone else is read and
// parallel runs never meet.
std::string MakeTestDir(const std::string& prefix);

// A whole file's bytes ("" when it cannot be read).
std::string Slurp(const std::string& path);
// What a shell command prints on its standard output; its exit status in
// status when given (-1 when it did not exit).
std::string CommandOutput(const std::string& command, int* status = nullptr);
// Whether a program is on PATH (a peer the test needs).
bool HaveProgram(const char* program);

// Removes a test's folder. A program that is still ending (its exit steps remove
// its pty link, its lock file) may take files away underneath, so a vanished
// entry is not an error; it tries again for a moment.
void RemoveTestDir(const std::string& dir);

}  // namespace e2e
