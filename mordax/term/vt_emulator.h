// The VT100/VT220 emulation with the xterm additions that programs use under
// TERM=xterm: cursor addressing, scrolling regions, insert and delete of lines
// and characters, the erase forms, tab stops, auto-wrap with the pending-wrap
// rule, origin mode, the DEC line-drawing set, colours (256 and true colour
// shown as the nearest of the PC's 16), the alternate screen and the reports
// a host asks for. It draws into a text window of the screen, as the ANSI
// emulator does, and tells the program what it must act on through a VtClient.
// Sequences it does not implement are consumed, never drawn.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mordax/term/scrollback.h"
#include "mordax/term/vt_parser.h"
#include "mordax/ui/text_window.h"
#include "platform/screen.h"

// Modes a program around the emulation may care about.
enum class VtMode : uint8_t {
  kAppCursorKeys,   // DECCKM: cursor keys send ESC O x
  kAppKeypad,       // DECKPAM
  kBracketedPaste,  // 2004
  kMouseReport,     // any of 9, 1000, 1002, 1003
  kCursorVisible,   // DECTCEM
  kAltScreen,       // 47, 1047, 1049
};

// What the emulation reports upward; the program implements it.
class VtClient {
 public:
  virtual ~VtClient() = default;
  // Bytes the terminal sends back to the host (status and attribute reports).
  virtual void Answer(std::string_view bytes) = 0;
  virtual void Bell() = 0;
  virtual void Title(std::string_view title) { (void)title; }
  virtual void ModeChanged(VtMode mode, bool on) { (void)mode, (void)on; }
};

class VtEmulator : private VtParserActions {
 public:
  // Without a window the emulation uses a full-screen window of its own;
  // without a client, answers and bells go nowhere.
  explicit VtEmulator(TextWindow* window = nullptr, VtClient* client = nullptr);
  VtEmulator(const VtEmulator&) = delete;
  VtEmulator& operator=(const VtEmulator&) = delete;

  void SetWindow(TextWindow* window);
  TextWindow& Window() { return *window_; }
  void SetClient(VtClient* client) { client_ = client; }
  // Where lines scrolled off the main screen's top go (none: they are lost).
  void SetScrollback(Scrollback* scrollback) { scrollback_ = scrollback; }
  // A UTF-8 line (the default) or one of CP437 bytes.
  void SetUtf8(bool on) { parser_.SetUtf8(on); }
  bool Utf8() const { return parser_.Utf8(); }

  void Write(uint8_t c);
  void Write(const uint8_t* data, size_t n);
  void Write(std::string_view bytes) { Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }

  // After the window changed size: the margins go back to the whole window,
  // new columns get the default tab stops, the cursor stays inside. lifted:
  // the rows the program scrolled the window up by to keep the cursor in it.
  void Resized(int lifted = 0);

  // The terminal's power-on state (RIS): modes, margins, tabs, charsets and
  // colours reset, the window cleared, the cursor home.
  void HardReset();

  bool Mode(VtMode mode) const;
  // The mouse tracking the host asked for: 0 (none), 9, 1000, 1002 or 1003;
  // and whether reports are in the SGR form (1006).
  int MouseTracking() const { return mouse_tracking_; }
  bool MouseSgr() const { return mouse_sgr_; }
  bool PendingWrap() const { return pending_wrap_; }
  // The cursor in the window, 0-based.
  int CursorRow() const { return row_; }
  VtParser::State ParserState() const { return parser_.state(); }
  // The terminal's size: the window's.
  int Rows() const { return window_->Height(); }
  int Cols() const { return window_->Width(); }

 private:
  struct Rendition {
    int fg = 7, bg = 0;  // xterm colour numbers 0..15; 7 and 0 are the defaults
    bool bold = false, underline = false, blink = false, reverse = false, invisible = false;
  };
  struct SavedState {
    int row = 0, col = 0;
    Rendition rendition;
    std::array<char, 4> charsets{'B', 'B', 'B', 'B'};
    int gl = 0;
    bool origin = false;  // a restored cursor has moved: no wrap is pending after it
  };

  // VtParserActions
  void Print(char32_t c) override;
  void Execute(uint8_t c) override;
  void EscDispatch(std::string_view intermediates, uint8_t final) override;
  void CsiDispatch(const VtParams& p, char private_marker, std::string_view intermediates,
                   uint8_t final) override;
  void OscDispatch(std::string_view text) override;

  void SetMode(const VtParams& p, char private_marker, bool on);
  void SelectGraphicRendition(const VtParams& p);
  void DeviceStatusReport(const VtParams& p, char private_marker);
  void DeviceAttributes(char private_marker);

  // Cursor and screen operations, in 0-based window cells.
  void SyncCursorFromScreen(const plat::TextScreen& screen);
  void PlaceScreenCursor(plat::TextScreen& screen);
  void MoveTo(int row, int col);  // clamps; origin mode is the caller's business
  void CarriageReturn();
  void LineFeed();
  void Index();
  void ReverseIndex();
  void Tab(int count);
  void BackTab(int count);
  void ScrollUp(int top, int bottom, int n);
  void ScrollDown(int top, int bottom, int n);
  void EraseCells(int row, int from_col, int to_col);  // inclusive
  void KeepRows(int from, int count);  // into the scrollback
  bool RowBlank(int row) const;
  void EraseDisplay(int mode);
  void EraseLine(int mode);
  void InsertChars(int n);
  void DeleteChars(int n);
  void InsertLines(int n);
  void DeleteLines(int n);
  void SetMargins(int top, int bottom);
  void SaveCursor();
  void RestoreCursor();
  void FitTabStops();
  void SoftReset();
  void EnterAltScreen(bool clear, bool save_cursor);
  void LeaveAltScreen(bool restore_cursor);
  void ChangeMode(VtMode mode, bool on);
  void PutCell(int row, int col, uint8_t ch, uint8_t attr);
  void PutGlyph(int row, int col, char32_t c, uint8_t attr);
  void ShiftCells(int from, int to, int n);

  uint8_t Attr() const;
  // After the rendition changed: what is printed and the window take its attribute.
  void RenditionChanged();
  uint8_t EraseAttr() const;
  void Answer(const std::string& bytes);

  TextWindow own_window_;
  TextWindow* window_;
  VtClient* client_;
  Scrollback* scrollback_ = nullptr;
  VtParser parser_;

  int row_ = 0, col_ = 0;
  int screen_row_ = -1, screen_col_ = -1;  // where this emulation last left the screen's cursor
  // The last column was written: the next character wraps. Moving the cursor
  // (a restore of a saved one too) and writing end it; erases, insert/delete
  // of characters and tabs at the edge leave it, as tmux and libvterm do.
  bool pending_wrap_ = false;
  Rendition rendition_;
  uint8_t attr_ = 0x07;  // Attr() of rendition_, kept with it
  std::array<char, 4> charsets_{'B', 'B', 'B', 'B'};  // G0..G3: 'B' ASCII, '0' line drawing, 'A' UK
  int gl_ = 0;          // the set in use: G0 (SI) or G1 (SO)
  int single_shift_ = -1;  // SS2/SS3: the set of the next character only
  int top_ = 0, bottom_ = -1;  // scrolling region; bottom -1 is the last row
  bool origin_ = false, autowrap_ = true, insert_ = false, newline_mode_ = false;
  std::array<bool, 8> modes_{};
  int mouse_tracking_ = 0;
  bool mouse_sgr_ = false;
  std::vector<bool> tab_stops_;
  SavedState saved_;
  SavedState alt_saved_;
  bool alt_ = false;
  plat::SavedRect main_screen_;
  char32_t last_printed_ = ' ';
};
