#include "vt_reference.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "e2e/support/tmux_session.h"
#include "mordax/term/vt_glyphs.h"
#include "platform/cp437.h"

namespace vtref {

namespace {

using Clock = std::chrono::steady_clock;

std::string Trimmed(std::string s) {
  size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

}  // namespace

PtyProgram::PtyProgram(const std::vector<std::string>& argv, const std::string& dir,
                       const std::vector<std::string>& env, Size size)
    : size_(size) {
  // The status line above, the terminal window below it as MORDAX lays it out.
  machine_.screen.Resize(std::max(size.rows + 1, plat::kScreenRows), std::max(size.cols, plat::kScreenCols));
  window_.SetRect(1, 2, size.cols, size.rows + 1);
  vt_.Resized();
  window_.ClrScr();
  window_.GotoXY(1, 1);
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(size.rows);
  ws.ws_col = static_cast<unsigned short>(size.cols);
  pid_ = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("TERM", "xterm", 1);
    setenv("LANG", "C.UTF-8", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("HOME", dir.c_str(), 1);
    unsetenv("TMUX");
    unsetenv("COLUMNS");
    unsetenv("LINES");
    for (const std::string& e : env) {
      size_t eq = e.find('=');
      if (eq != std::string::npos) setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (master_ >= 0) fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyProgram::~PtyProgram() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

void PtyProgram::Answer(std::string_view bytes) {
  answers_ += bytes;
  if (master_ >= 0) (void)!write(master_, bytes.data(), bytes.size());
}

void PtyProgram::Type(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size() && master_ >= 0) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else {
      ReadOnce(20);  // the program must read before it takes more
    }
  }
}

bool PtyProgram::ReadOnce(int timeout_ms) {
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  char buf[4096];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n <= 0) return false;
  recording_.append(buf, static_cast<size_t>(n));
  vt_.Write(std::string_view(buf, static_cast<size_t>(n)));
  return true;
}

void PtyProgram::Settle(int quiet_ms, int max_ms) {
  auto start = Clock::now();
  auto last = Clock::now();
  while (Clock::now() - start < std::chrono::milliseconds(max_ms)) {
    if (ReadOnce(50))
      last = Clock::now();
    else if (Clock::now() - last >= std::chrono::milliseconds(quiet_ms))
      return;
  }
}

int PtyProgram::Wait(int timeout_ms) {
  auto start = Clock::now();
  int status = 0;
  while (pid_ > 0) {
    ReadOnce(20);
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      Settle(100, 1000);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (Clock::now() - start > std::chrono::milliseconds(timeout_ms)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return -1;
    }
  }
  return -1;
}

std::vector<std::string> PtyProgram::Screen() const {
  std::vector<std::string> lines;
  for (int r = 1; r <= size_.rows; ++r) lines.push_back(Trimmed(machine_.screen.RowUtf8(r)));
  return lines;
}

int PtyProgram::CursorRow() const { return machine_.screen.CursorRow() - 1; }
int PtyProgram::CursorCol() const { return machine_.screen.CursorCol(); }

ReferenceScreen PlayToTmux(const std::string& bytes, const std::string& dir, Size size) {
  ReferenceScreen result;
  static int counter = 0;
  const std::string path = dir + "/playback-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  e2e::TmuxSession tmux;
  // Raw output, so that the pane gets the bytes exactly as the program wrote them.
  if (!tmux.Start({"sh", "-c", "stty raw -echo -opost; cat \"$1\"; printf '' > \"$1.done\"; exec sleep 600", "sh",
                   path},
                  {.cols = size.cols, .rows = size.rows, .dir = dir, .env = {}, .term = "xterm"})) {
    result.error = "tmux did not start: " + tmux.last_error();
    return result;
  }
  auto start = Clock::now();
  while (access((path + ".done").c_str(), F_OK) != 0) {
    if (Clock::now() - start > std::chrono::seconds(20)) {
      result.error = "tmux did not play the recording";
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // tmux reads the pane in its own time: wait until two captures agree.
  std::vector<std::string> previous;
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<std::string> now = tmux.Lines();
    if (i > 0 && now == previous) break;
    previous = std::move(now);
  }
  result.lines = previous;
  result.lines.resize(static_cast<size_t>(size.rows));
  for (std::string& l : result.lines) l = Trimmed(l);
  // tmux puts a cursor that has written the last column just past it; it is
  // shown in the last column.
  result.cursor_col = std::min(std::atoi(tmux.Format("#{cursor_x}").c_str()), size.cols - 1);
  result.cursor_row = std::atoi(tmux.Format("#{cursor_y}").c_str());
  std::remove(path.c_str());
  std::remove((path + ".done").c_str());
  return result;
}

namespace {

std::u32string Decoded(const std::string& utf8) {
  std::u32string out;
  for (size_t i = 0; i < utf8.size();) {
    int len = std::max(plat::Utf8Length(static_cast<uint8_t>(utf8[i])), 1);
    char32_t cp = 0xFFFD;
    plat::DecodeUtf8(std::string_view(utf8).substr(i, static_cast<size_t>(len)), cp);
    out.push_back(cp);
    i += static_cast<size_t>(len);
  }
  return out;
}

// tmux's capture shows a line-drawing character as the ASCII letter it was
// sent as: that letter stands for our glyph of it.
bool SameCell(char32_t ours, char32_t theirs) {
  if (ours == theirs) return true;
  if (theirs < 0x5F || theirs > 0x7E) return false;
  return CharsetGlyph('0', theirs) == ours;
}

bool SameLine(const std::string& ours, const std::string& theirs) {
  std::u32string a = Decoded(ours), b = Decoded(theirs);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!SameCell(a[i], b[i])) return false;
  return true;
}

}  // namespace

std::string Differences(const std::vector<std::string>& ours, const std::vector<std::string>& reference) {
  std::string out;
  size_t rows = std::max(ours.size(), reference.size());
  for (size_t r = 0; r < rows; ++r) {
    std::string a = r < ours.size() ? ours[r] : "", b = r < reference.size() ? reference[r] : "";
    if (!SameLine(a, b)) out += "row " + std::to_string(r + 1) + "\n  ours: [" + a + "]\n  tmux: [" + b + "]\n";
  }
  return out;
}

}  // namespace vtref
