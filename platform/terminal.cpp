#include "platform/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/exec.h"
#include "platform/exit_steps.h"
#include "platform/machine.h"
#include "platform/unicode.h"

// Last: curses and terminfo define many lower-case macros.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>
#include <ncursesw/term.h>
#undef buttons  // a terminfo name; DecodedInput has a field of that name

namespace plat {

namespace {

Terminal* g_active = nullptr;
volatile sig_atomic_t g_resized = 0;
struct sigaction g_old_winch{};

// What a crash handler writes to put the terminal back; prepared at start so
// the handler needs nothing but write(2) and tcsetattr(3).
char g_reset[512];
size_t g_reset_len = 0;
int g_reset_fd = -1;
int g_tty_fd = -1;
termios g_saved_modes{};

const char kMouseOn[] = "\x1b[?1000h\x1b[?1002h\x1b[?1006h";
const char kMouseOff[] = "\x1b[?1006l\x1b[?1002l\x1b[?1000l";
// Pastes come marked, so that a program can take them whole (see KeyDecoder).
const char kPasteMarksOn[] = "\x1b[?2004h", kPasteMarksOff[] = "\x1b[?2004l";

void OnResize(int) { g_resized = 1; }

void EmergencyRestore() {
  if (g_reset_fd >= 0 && g_reset_len > 0) {
    ssize_t r = ::write(g_reset_fd, g_reset, g_reset_len);
    (void)r;
  }
  if (g_tty_fd >= 0) tcsetattr(g_tty_fd, TCSANOW, &g_saved_modes);
}

std::string Capability(const char* name) {
  char* s = tigetstr(const_cast<char*>(name));
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
  return s;
}

void WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
}

bool Known(const std::string& name, int fd, int* colors = nullptr) {
  int err = 0;
  if (name.empty() || setupterm(name.c_str(), fd, &err) != OK) return false;
  if (colors) *colors = tigetnum(const_cast<char*>("colors"));
  del_curterm(cur_term);
  return true;
}

}  // namespace

// The terminfo entry to drive the terminal with. The xterm family has had 16
// colours for decades, but its plain entries ("xterm", "screen", tmux's
// default) list 8; their 256-colour entry is used instead, so that the PC's
// bright backgrounds show. A terminal type this machine has no entry for
// (a newer emulator seen over ssh) is driven as an xterm. "" when there is
// no usable entry ("dumb", no TERM).
std::string ChooseTerminalType(const std::string& term, int fd) {
  if (term.empty() || term == "dumb") return {};
  int colors = 0;
  if (Known(term, fd, &colors)) {
    bool xterm_like = term.rfind("xterm", 0) == 0 || term.rfind("screen", 0) == 0 ||
                      term.rfind("tmux", 0) == 0 || term.rfind("rxvt", 0) == 0;
    if (colors < 16 && xterm_like && term.find("256color") == std::string::npos) {
      std::string rich = term.substr(0, term.find('-')) + "-256color";
      if (Known(rich, fd)) return rich;
    }
    return term;
  }
  return Known("xterm-256color", fd) ? "xterm-256color" : std::string{};
}

namespace {

bool EnsureUtf8Locale() {
  std::setlocale(LC_CTYPE, "");
  const char* cs = nl_langinfo(CODESET);
  if (cs && std::strcmp(cs, "UTF-8") == 0) return true;
  return std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
}

}  // namespace

// The ncurses side of the renderer.
class CursesTarget : public RenderTarget {
 public:
  CursesTarget() {
    if (has_colors() && start_color() == OK) {
      pair0_free_ = assume_default_colors(COLOR_WHITE, COLOR_BLACK) == OK;
      depth_ = ColorDepth(COLORS, COLOR_PAIRS, pair0_free_);
    }
  }
  int Depth() const { return depth_; }
  void GetSize(int& rows, int& cols) override { getmaxyx(stdscr, rows, cols); }
  void Clear() override {
    erase();
    clearok(curscr, TRUE);
  }
  void PutCell(int row, int col, char32_t ch, std::u32string_view marks, CellColor color) override {
    TerminalColors t = TerminalColorsFor(color, depth_, pair0_free_);
    attr_t attrs = A_NORMAL;
    if (t.bold) attrs |= A_BOLD;
    if (t.reverse) attrs |= A_REVERSE;
    auto pair = static_cast<short>(t.pair);
    if (pair > 0 && !initialised_[pair]) {
      init_pair(pair, t.fg, t.bg);
      initialised_[pair] = true;
    }
    wchar_t text[2 + Cell::kMaxMarks] = {static_cast<wchar_t>(ch)};
    for (size_t i = 0; i < marks.size() && i < Cell::kMaxMarks; ++i) text[1 + i] = static_cast<wchar_t>(marks[i]);
    cchar_t cc;
    setcchar(&cc, text, attrs, pair, nullptr);
    mvadd_wch(row, col, &cc);
  }
  void SetCursor(int row, int col, CursorMode mode) override {
    cursor_ = mode == CursorMode::kHidden ? 0 : mode == CursorMode::kBlock ? 2 : 1;
    move(row, col);
  }
  void ShowNotice(std::string_view text) override {
    erase();
    int rows = 0, cols = 0;
    getmaxyx(stdscr, rows, cols);
    // Word-wrapped from the top left, so it reads even in a very small window.
    int row = 0;
    std::string line;
    auto flush_line = [&] {
      if (row < rows) mvaddnstr(row++, 0, line.c_str(), cols);
      line.clear();
    };
    size_t i = 0;
    while (i < text.size()) {
      size_t sp = text.find(' ', i);
      std::string_view word = text.substr(i, sp == std::string_view::npos ? std::string_view::npos : sp - i);
      if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > cols) flush_line();
      if (!line.empty()) line.push_back(' ');
      line.append(word);
      if (sp == std::string_view::npos) break;
      i = sp + 1;
    }
    if (!line.empty()) flush_line();
    cursor_ = 0;
  }
  void Flush() override {
    curs_set(cursor_);
    refresh();
  }

 private:
  int depth_ = 0;
  bool pair0_free_ = false;
  int cursor_ = 1;
  bool initialised_[257] = {};
};

const char kTitlePush[] = "\x1b[22;0t", kTitlePop[] = "\x1b[23;0t";

std::string SafeTitle(std::string_view title) {
  std::string out;
  for (size_t i = 0; i < title.size() && out.size() < kMaxTitle;) {
    const auto c = static_cast<unsigned char>(title[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != 0x7F) out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t n = DecodeUtf8Strict(reinterpret_cast<const uint8_t*>(title.data()) + i, title.size() - i, cp);
    if (n == 0) {
      ++i;
      continue;
    }
    // C1 controls are controls too; a character cut by the limit is left out whole.
    if (cp >= 0xA0 && out.size() + n <= kMaxTitle) out.append(title.substr(i, n));
    i += n;
  }
  return out;
}

void Terminal::SetTitle(std::string_view title) {
  title_ = SafeTitle(title);
  if (!started_ || suspended_) return;
  if (!title_pushed_) {
    WriteRaw(kTitlePush);
    title_pushed_ = true;
    // A crash puts the terminal's own title back too.
    const std::string pop = kTitlePop;
    const bool has_pop = g_reset_len >= pop.size() &&
                         std::memcmp(g_reset + g_reset_len - pop.size(), pop.data(), pop.size()) == 0;
    if (!has_pop && g_reset_len + pop.size() <= sizeof g_reset) {
      std::memcpy(g_reset + g_reset_len, pop.data(), pop.size());
      g_reset_len += pop.size();
    }
  }
  WriteRaw("\x1b]2;" + title_ + "\a");
}

void Terminal::CopyToClipboard(std::string_view text) {
  if (!started_ || suspended_) return;
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  text = text.substr(0, kMaxClipboard);
  std::string out = "\x1b]52;c;";
  for (size_t i = 0; i < text.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(text[i]) << 16;
    if (i + 1 < text.size()) v |= static_cast<uint32_t>(static_cast<uint8_t>(text[i + 1])) << 8;
    if (i + 2 < text.size()) v |= static_cast<uint8_t>(text[i + 2]);
    out.push_back(kDigits[(v >> 18) & 63]);
    out.push_back(kDigits[(v >> 12) & 63]);
    out.push_back(i + 1 < text.size() ? kDigits[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < text.size() ? kDigits[v & 63] : '=');
  }
  WriteRaw(out + "\a");
}

Terminal::Terminal() = default;

Terminal::~Terminal() { Stop(); }

Terminal* Terminal::Active() { return g_active; }

bool Terminal::Start(const Options& options) {
  if (started_) return true;
  if (!HasMachine()) {
    error_ = "no machine installed";
    return false;
  }
  if (!isatty(options.in_fd) || !isatty(options.out_fd)) {
    error_ = "not a terminal";
    return false;
  }
  options_ = options;
  machine_ = &M();
  InstallExitHandlers();
  EnsureUtf8Locale();
  if (tcgetattr(options.in_fd, &saved_) != 0) {
    error_ = std::string("cannot read the terminal modes: ") + std::strerror(errno);
    return false;
  }
  const char* term_env = std::getenv("TERM");
  std::string term_name = ChooseTerminalType(term_env ? term_env : "", options.out_fd);
  if (term_name.empty()) {
    error_ = std::string("unknown terminal type \"") + (term_env ? term_env : "") + "\"";
    return false;
  }

  // Our resize handler first, so that ncurses does not install its own.
  struct sigaction sa{};
  sa.sa_handler = OnResize;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGWINCH, &sa, &g_old_winch);
  g_resized = 0;

  FILE* out = fdopen(dup(options.out_fd), "w");
  FILE* in = fdopen(dup(options.in_fd), "r");
  SCREEN* screen = (out && in) ? newterm(term_name.c_str(), out, in) : nullptr;
  if (!screen) {
    if (out) fclose(out);
    if (in) fclose(in);
    sigaction(SIGWINCH, &g_old_winch, nullptr);
    error_ = "cannot start the terminal";
    return false;
  }
  screen_ = screen;
  out_file_ = out;
  in_file_ = in;
  set_term(screen);
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);  // key sequences are decoded by our own table
  meta(stdscr, TRUE);
  typeahead(-1);
  leaveok(stdscr, FALSE);
  scrollok(stdscr, FALSE);

  cursor_normal_ = Capability("cnorm");
  std::string reset = std::string(kMouseOff) + kPasteMarksOff + Capability("sgr0") + cursor_normal_ + Capability("rmcup");
  g_reset_len = std::min(reset.size(), sizeof g_reset);
  std::memcpy(g_reset, reset.data(), g_reset_len);
  g_reset_fd = options.out_fd;
  g_tty_fd = options.in_fd;
  g_saved_modes = saved_;

  target_ = std::make_unique<CursesTarget>();
  renderer_ = std::make_unique<Renderer>(*target_);
  FollowSize();
  started_ = true;
  suspended_ = false;
  mouse_on_ = false;
  input_closed_ = false;
  g_active = this;

  const std::string& t = term_name;
  bool mouse = !Capability("kmous").empty() || t.rfind("xterm", 0) == 0 || t.rfind("screen", 0) == 0 ||
               t.rfind("tmux", 0) == 0 || t.rfind("rxvt", 0) == 0;
  machine_->mouse.SetPresent(mouse);
  machine_->sound.SetBell([this] {
    if (started_ && !suspended_) WriteRaw("\a");
  });
  machine_->pump.Add(this);
  SetTerminalRestore([this] { Stop(); }, EmergencyRestore);
  SetTerminalHandover([this] { Suspend(); }, [this] { Resume(); });
  Render(true);
  WriteRaw(kPasteMarksOn);
  return true;
}

void Terminal::Stop() {
  if (!started_) return;
  started_ = false;
  if (machine_ && HasMachine() && &M() == machine_) {
    machine_->pump.Remove(this);
    machine_->sound.SetBell(nullptr);
  }
  if (!suspended_) {
    if (mouse_on_) WriteRaw(kMouseOff);
    if (title_pushed_) WriteRaw(kTitlePop);
    WriteRaw(kPasteMarksOff);
    endwin();
    WriteRaw(cursor_normal_);  // endwin leaves a hidden cursor hidden
  }
  title_pushed_ = false;
  title_.clear();
  mouse_on_ = false;
  suspended_ = false;
  delscreen(static_cast<SCREEN*>(screen_));
  screen_ = nullptr;
  fclose(static_cast<FILE*>(out_file_));
  fclose(static_cast<FILE*>(in_file_));
  out_file_ = in_file_ = nullptr;
  tcsetattr(options_.in_fd, TCSANOW, &saved_);
  sigaction(SIGWINCH, &g_old_winch, nullptr);
  g_reset_len = 0;
  g_tty_fd = -1;
  renderer_.reset();
  target_.reset();
  if (g_active == this) {
    g_active = nullptr;
    SetTerminalRestore(nullptr, nullptr);
    SetTerminalHandover(nullptr, nullptr);
  }
}

void Terminal::Suspend() {
  if (!started_ || suspended_) return;
  if (mouse_on_) WriteRaw(kMouseOff);
  mouse_on_ = false;
  if (title_pushed_) WriteRaw(kTitlePop);
  title_pushed_ = false;
  WriteRaw(kPasteMarksOff);
  endwin();
  WriteRaw(cursor_normal_);
  tcsetattr(options_.in_fd, TCSANOW, &saved_);
  suspended_ = true;
}

void Terminal::Resume() {
  if (!started_ || !suspended_) return;
  suspended_ = false;
  reset_prog_mode();
  g_resized = 1;  // the size may have changed while the child had the terminal
  HandleResize();
  WriteRaw(kPasteMarksOn);
  if (!title_.empty()) SetTitle(std::string(title_));
}

void Terminal::HandleResize() {
  g_resized = 0;
  winsize ws{};
  if (ioctl(options_.out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
    resize_term(ws.ws_row, ws.ws_col);
  FollowSize();
  Render(true);
}

void Terminal::Size(int& rows, int& cols) {
  rows = cols = 0;
  if (target_) target_->GetSize(rows, cols);
}

void Terminal::FollowSize() {
  int rows = 0, cols = 0;
  target_->GetSize(rows, cols);
  if (options_.fit_screen) {
    options_.fit_screen(rows, cols);
    return;
  }
  if (!options_.follow_size) return;
  machine_->screen.Resize(std::max(rows, options_.min_rows), std::max(cols, options_.min_cols));
  machine_->mouse.SetLimits(1, 1, machine_->screen.Cols(), machine_->screen.Rows());
}

void Terminal::Render(bool full) {
  if (!started_ || suspended_) return;
  if (full) renderer_->Invalidate();
  renderer_->Update(machine_->screen);
  ++renders_;
  last_render_ms_ = machine_->clock->NowMs();
  UpdateMouseMode();
}

void Terminal::UpdateMouseMode() {
  bool want = machine_->mouse.Requested() && machine_->mouse.Present();
  if (want == mouse_on_) return;
  WriteRaw(want ? kMouseOn : kMouseOff);
  mouse_on_ = want;
}

void Terminal::WriteRaw(const std::string& bytes) {
  if (out_file_) fflush(static_cast<FILE*>(out_file_));
  WriteAll(options_.out_fd, bytes.data(), bytes.size());
}

void Terminal::CollectFds(std::vector<pollfd>& fds) {
  if (started_ && !suspended_ && !input_closed_) fds.push_back({options_.in_fd, POLLIN, 0});
}

int Terminal::NextDeadlineMs() {
  if (!started_ || suspended_) return -1;
  return decoder_.MsUntilTimeout(machine_->clock->NowMs());
}

void Terminal::ReadInput() {
  std::vector<DecodedInput> events;
  for (int round = 0; round < 8 && !input_closed_; ++round) {
    pollfd p{options_.in_fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    char buf[4096];
    ssize_t n = ::read(options_.in_fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) break;
    if (n <= 0) {
      // The terminal is gone (hang-up): end as a hang-up signal would.
      input_closed_ = true;
      ::raise(SIGHUP);
      break;
    }
    decoder_.Feed(std::string_view(buf, static_cast<size_t>(n)), machine_->clock->NowMs(), events);
  }
  decoder_.Tick(machine_->clock->NowMs(), events);
  Deliver(events);
}

void Terminal::Deliver(std::vector<DecodedInput>& events) {
  // Nothing typed reaches a program the user cannot see.
  if (renderer_->ShowingNotice()) events.clear();
  for (const DecodedInput& e : events) {
    switch (e.kind) {
      case DecodedInput::kKey:
        machine_->keyboard.Push(e.key);
        break;
      case DecodedInput::kMouse: {
        const int row = e.row + renderer_->FirstRowShown();
        if (!machine_->mouse.Pass(e.mouse_code, e.mouse_release, e.col, row)) machine_->mouse.Report(e.col, row, e.buttons);
        break;
      }
      case DecodedInput::kWheel: {
        const int row = e.row + renderer_->FirstRowShown();
        if (!machine_->mouse.Pass(e.mouse_code, false, e.col, row)) machine_->mouse.Wheel(e.wheel, e.col, row);
        break;
      }
      case DecodedInput::kBreak: RequestBreak(); break;
      case DecodedInput::kPaste:
        if (!machine_->keyboard.Paste(e.text)) {
          // Nobody takes it whole: it is typed, its keys marked as pasted.
          for (const KeyEvent& k : KeysOfPastedText(e.text)) machine_->keyboard.Push(k);
        }
        break;
    }
  }
  if (!events.empty()) machine_->pump.Wake();
}

void Terminal::Service() {
  if (!started_ || suspended_) return;
  if (g_resized) HandleResize();
  ReadInput();
  if (machine_->screen.Version() != renderer_->DrawnVersion() &&
      machine_->clock->NowMs() - last_render_ms_ >= static_cast<uint64_t>(kMinRenderIntervalMs))
    Render();
}

int Terminal::BeforeWait(int max_ms) {
  settling_ = false;
  if (!started_ || suspended_) return kWaitForEvent;
  if (g_resized) HandleResize();
  if (machine_->screen.Version() == renderer_->DrawnVersion()) return kWaitForEvent;
  if (max_ms == 0 ||
      machine_->clock->NowMs() - last_render_ms_ >= static_cast<uint64_t>(kMinRenderIntervalMs)) {
    Render();
    return kWaitForEvent;
  }
  settling_ = true;
  settle_due_us_ = machine_->clock->NowUs() + kSettleUs;
  return (kSettleUs + 999) / 1000;
}

void Terminal::AfterWait(const std::vector<pollfd>&) {
  if (!settling_) return;
  settling_ = false;
  // The whole settle passed without anything waking the wait: the line is quiet.
  if (machine_->clock->NowUs() >= settle_due_us_ && machine_->screen.Version() != renderer_->DrawnVersion())
    Render();
}

}  // namespace plat
