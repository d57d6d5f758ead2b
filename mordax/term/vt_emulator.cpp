#include "mordax/term/vt_emulator.h"

#include <algorithm>
#include <utility>

#include "mordax/term/vt_glyphs.h"
#include "platform/cp437.h"
#include "platform/machine.h"
#include "platform/unicode.h"

namespace {

constexpr uint8_t kBel = 7, kBs = 8, kHt = 9, kLf = 10, kVt = 11, kFf = 12, kCr = 13, kSo = 14, kSi = 15;
constexpr int kTabWidth = 8;

plat::TextScreen& Screen() { return plat::M().screen; }

// xterm colour numbers 0..15 to PC colours (ANSI red is PC colour 4, and so on).
constexpr uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
uint8_t PcColour(int xterm) { return static_cast<uint8_t>(kPcColour[xterm & 7] | (xterm & 8)); }

}  // namespace

VtEmulator::VtEmulator(TextWindow* window, VtClient* client)
    : window_(window ? window : &own_window_), client_(client), parser_(*this) {
  parser_.SetUtf8(true);
  modes_[static_cast<int>(VtMode::kCursorVisible)] = true;
  tab_stops_.assign(static_cast<size_t>(Cols()), false);
  for (int c = 0; c < Cols(); c += kTabWidth) tab_stops_[static_cast<size_t>(c)] = true;
}

void VtEmulator::SetWindow(TextWindow* window) {
  window_ = window ? window : &own_window_;
  screen_row_ = screen_col_ = -1;
  if (bottom_ >= Rows() || top_ >= Rows()) top_ = 0, bottom_ = -1;
  FitTabStops();
}

void VtEmulator::FitTabStops() {
  // Columns the stops did not cover get the default ones; those cut off go.
  const size_t old_cols = tab_stops_.size();
  tab_stops_.resize(static_cast<size_t>(Cols()), false);
  for (size_t c = old_cols; c < tab_stops_.size(); ++c) tab_stops_[c] = c % kTabWidth == 0;
}

bool VtEmulator::Mode(VtMode mode) const { return modes_[static_cast<int>(mode)]; }

void VtEmulator::ChangeMode(VtMode mode, bool on) {
  bool& m = modes_[static_cast<int>(mode)];
  if (m == on) return;
  m = on;
  if (mode == VtMode::kCursorVisible) {
    if (on)
      Screen().NormalCursor();
    else
      Screen().HideCursor();
  }
  if (client_) client_->ModeChanged(mode, on);
}

void VtEmulator::Answer(const std::string& bytes) {
  if (client_) client_->Answer(bytes);
}

// ---------------------------------------------------------------- input

void VtEmulator::Write(uint8_t c) {
  plat::TextScreen& screen = Screen();
  SyncCursorFromScreen(screen);
  parser_.Feed(c);
  PlaceScreenCursor(screen);
}

void VtEmulator::Write(const uint8_t* data, size_t n) {
  plat::TextScreen& screen = Screen();
  SyncCursorFromScreen(screen);
  for (size_t i = 0; i < n; ++i) parser_.Feed(data[i]);
  PlaceScreenCursor(screen);
}

// The screen has one cursor: when something else moved it (local echo, a
// pop-up), the emulation goes on from there and forgets a pending wrap.
void VtEmulator::SyncCursorFromScreen(const plat::TextScreen& s) {
  if (s.CursorRow() == screen_row_ && s.CursorCol() == screen_col_) return;
  row_ = std::clamp(s.CursorRow() - (window_->Top() - 1), 0, Rows() - 1);
  col_ = std::clamp(s.CursorCol() - (window_->Left() - 1), 0, Cols() - 1);
  pending_wrap_ = false;
}

void VtEmulator::PlaceScreenCursor(plat::TextScreen& s) {
  row_ = std::clamp(row_, 0, Rows() - 1);
  col_ = std::clamp(col_, 0, Cols() - 1);
  s.SetCursor(window_->Top() - 1 + row_, window_->Left() - 1 + col_);
  screen_row_ = s.CursorRow();
  screen_col_ = s.CursorCol();
}

// ---------------------------------------------------------------- rendition

uint8_t VtEmulator::Attr() const {
  int fg = rendition_.fg, bg = rendition_.bg;
  if (rendition_.reverse) std::swap(fg, bg);
  // Bold brightens what is drawn in front; there is no underline on a colour screen.
  if ((rendition_.bold || rendition_.underline) && fg < 8) fg += 8;
  if (rendition_.invisible) fg = bg;
  uint8_t attr = static_cast<uint8_t>(PcColour(fg) | ((PcColour(bg) & 7) << 4));
  // The blink bit is what a bright background is on this screen.
  if (bg >= 8 || rendition_.blink) attr |= 0x80;
  return attr;
}

void VtEmulator::RenditionChanged() {
  attr_ = Attr();
  window_->SetTextAttr(attr_);
}

// Erased cells take the current background, in the default foreground.
uint8_t VtEmulator::EraseAttr() const {
  int bg = rendition_.reverse ? rendition_.fg : rendition_.bg;
  uint8_t attr = static_cast<uint8_t>(0x07 | ((PcColour(bg) & 7) << 4));
  if (bg >= 8) attr |= 0x80;
  return attr;
}

void VtEmulator::SelectGraphicRendition(const VtParams& p) {
  Rendition& r = rendition_;
  const int count = std::max(p.count, 1);
  for (int i = 0; i < count; ++i) {
    const int v = p.Raw(i);
    switch (v) {
      case 0: r = Rendition{}; break;
      case 1: r.bold = true; break;
      case 2: case 22: r.bold = false; break;  // faint is shown as normal
      case 4: case 21: r.underline = true; break;
      case 24: r.underline = false; break;
      case 5: case 6: r.blink = true; break;
      case 25: r.blink = false; break;
      case 7: r.reverse = true; break;
      case 27: r.reverse = false; break;
      case 8: r.invisible = true; break;
      case 28: r.invisible = false; break;
      case 39: r.fg = 7; break;
      case 49: r.bg = 0; break;
      case 38:
      case 48: {
        // 38;5;n and 38;2;r;g;b, or their sub-parameter forms 38:5:n and
        // 38:2:[colour space]:r:g:b.
        int colour = -1;
        int j = i + 1;
        const bool subs = j < p.count && p.sub[j];
        const int kind = p.Raw(j);
        if (kind == 5 && j + 1 < p.count) {
          colour = NearestPcColour256(p.Raw(j + 1));
          j += 1;
        } else if (kind == 2) {
          int first = j + 1;
          if (subs) {
            int n = 0;
            while (first + n < p.count && p.sub[first + n]) ++n;
            if (n >= 4) ++first;  // a colour-space id before r, g, b
          }
          if (first + 2 < p.count) {
            colour = NearestPcColourRgb(p.Raw(first), p.Raw(first + 1), p.Raw(first + 2));
            j = first + 2;
          } else {
            j = p.count - 1;
          }
        }
        if (subs)  // the whole group belongs to this parameter
          while (j + 1 < p.count && p.sub[j + 1]) ++j;
        i = std::max(i, j);
        if (colour >= 0) (v == 38 ? r.fg : r.bg) = colour;
        break;
      }
      default:
        if (v >= 30 && v <= 37) r.fg = v - 30;
        else if (v >= 40 && v <= 47) r.bg = v - 40;
        else if (v >= 90 && v <= 97) r.fg = v - 90 + 8;
        else if (v >= 100 && v <= 107) r.bg = v - 100 + 8;
        break;  // italic, strike-through, fonts and the like: not shown
    }
  }
  RenditionChanged();
}

// ---------------------------------------------------------------- printing

void VtEmulator::PutCell(int row, int col, uint8_t ch, uint8_t attr) {
  Screen().Put(window_->Top() - 1 + row, window_->Left() - 1 + col, ch, attr);
}

// A character as a cell: its CP437 glyph where the PC has one, else the
// character itself (a wide one takes this cell and the next).
void VtEmulator::PutGlyph(int row, int col, char32_t c, uint8_t attr) {
  int cp437 = plat::UnicodeToCp437(c);
  if (cp437 >= 0 && c >= 0x20)
    PutCell(row, col, static_cast<uint8_t>(cp437), attr);
  else
    Screen().PutChar(window_->Top() - 1 + row, window_->Left() - 1 + col, c, attr);
}

void VtEmulator::Print(char32_t c) {
  int set = single_shift_ >= 0 ? single_shift_ : gl_;
  single_shift_ = -1;
  if (c < 0x80) c = CharsetGlyph(charsets_[static_cast<size_t>(set)], c);
  const int width = plat::CharWidth(c);
  if (width == 0) return;  // combining marks: the cell keeps its base character
  const int cols = Cols();
  if (pending_wrap_ && autowrap_) {
    CarriageReturn();
    Index();
  }
  pending_wrap_ = false;
  if (width == 2 && col_ == cols - 1) {
    if (!autowrap_) return;
    PutCell(row_, col_, ' ', EraseAttr());
    CarriageReturn();
    Index();
  }
  if (insert_) InsertChars(width);
  PutGlyph(row_, col_, c, attr_);
  last_printed_ = c;
  if (col_ + width >= cols) {
    col_ = cols - 1;
    pending_wrap_ = autowrap_;
  } else {
    col_ += width;
  }
}

// ---------------------------------------------------------------- controls

void VtEmulator::Execute(uint8_t c) {
  switch (c) {
    case kBel:
      if (client_) client_->Bell();
      break;
    case kBs:
      if (col_ > 0) --col_;
      pending_wrap_ = false;
      break;
    case kHt:
      Tab(1);
      break;
    case kLf:
    case kVt:
    case kFf:
      LineFeed();
      break;
    case kCr:
      CarriageReturn();
      break;
    case kSo:
      gl_ = 1;
      break;
    case kSi:
      gl_ = 0;
      break;
    default:
      break;  // NUL, ENQ (no answerback), XON/XOFF belong to the line, CAN/SUB end a sequence
  }
}

void VtEmulator::CarriageReturn() {
  col_ = 0;
  pending_wrap_ = false;
}

void VtEmulator::LineFeed() {
  Index();
  if (newline_mode_) col_ = 0;
}

void VtEmulator::Index() {
  const int bottom = bottom_ < 0 ? Rows() - 1 : bottom_;
  pending_wrap_ = false;
  if (row_ == bottom)
    ScrollUp(top_, bottom, 1);
  else if (row_ < Rows() - 1)
    ++row_;
}

void VtEmulator::ReverseIndex() {
  const int bottom = bottom_ < 0 ? Rows() - 1 : bottom_;
  pending_wrap_ = false;
  if (row_ == top_)
    ScrollDown(top_, bottom, 1);
  else if (row_ > 0)
    --row_;
}

void VtEmulator::Tab(int count) {
  const int cols = Cols();
  if (col_ < cols - 1) pending_wrap_ = false;  // at the right edge a tab has nowhere to go
  while (count-- > 0 && col_ < cols - 1) {
    ++col_;
    while (col_ < cols - 1 && !(static_cast<size_t>(col_) < tab_stops_.size() && tab_stops_[static_cast<size_t>(col_)]))
      ++col_;
  }
}

void VtEmulator::BackTab(int count) {
  pending_wrap_ = false;
  while (count-- > 0 && col_ > 0) {
    --col_;
    while (col_ > 0 && !(static_cast<size_t>(col_) < tab_stops_.size() && tab_stops_[static_cast<size_t>(col_)]))
      --col_;
  }
}

void VtEmulator::MoveTo(int row, int col) {
  row_ = std::clamp(row, 0, Rows() - 1);
  col_ = std::clamp(col, 0, Cols() - 1);
  pending_wrap_ = false;
}

// ---------------------------------------------------------------- screen changes

void VtEmulator::ScrollUp(int top, int bottom, int n) {
  const int t = window_->Top() - 1, l = window_->Left() - 1;
  // Lines leaving the top of the whole main screen are kept.
  if (scrollback_ && !alt_ && top == 0 && bottom == Rows() - 1) KeepRows(0, std::min(n, Rows()));
  Screen().Scroll(t + top, l, t + bottom, l + Cols() - 1, std::min(n, bottom - top + 1), EraseAttr());
}

void VtEmulator::ScrollDown(int top, int bottom, int n) {
  const int t = window_->Top() - 1, l = window_->Left() - 1;
  Screen().Scroll(t + top, l, t + bottom, l + Cols() - 1, -std::min(n, bottom - top + 1), EraseAttr());
}

void VtEmulator::KeepRows(int from, int count) {
  const auto& cells = Screen().Cells();
  const int width = Screen().Cols(), t = window_->Top() - 1, l = window_->Left() - 1;
  for (int r = from; r < from + count; ++r)
    scrollback_->Push(&cells[static_cast<size_t>(t + r) * width + l], Cols());
}

bool VtEmulator::RowBlank(int row) const {
  const plat::TextScreen& s = plat::M().screen;
  const plat::Cell* cell = &s.Cells()[static_cast<size_t>(window_->Top() - 1 + row) * s.Cols() + (window_->Left() - 1)];
  // A blank shows nothing: a space or a NUL (its CP437 glyph is a space) on no background.
  for (const plat::Cell* end = cell + Cols(); cell < end; ++cell)
    if ((cell->uc != 0 && cell->uc != U' ') || (cell->ch != ' ' && cell->ch != 0) || (cell->attr & 0x70) != 0)
      return false;
  return true;
}

void VtEmulator::EraseCells(int row, int from_col, int to_col) {
  from_col = std::max(from_col, 0);
  to_col = std::min(to_col, Cols() - 1);
  if (from_col > to_col) return;
  const int t = window_->Top() - 1, l = window_->Left() - 1;
  Screen().Fill(t + row, l + from_col, t + row, l + to_col, ' ', EraseAttr());
}

void VtEmulator::EraseDisplay(int mode) {
  const int rows = Rows(), cols = Cols();
  const int t = window_->Top() - 1, l = window_->Left() - 1;
  switch (mode) {
    case 0:
      EraseCells(row_, col_, cols - 1);
      if (row_ + 1 < rows) Screen().Fill(t + row_ + 1, l, t + rows - 1, l + cols - 1, ' ', EraseAttr());
      break;
    case 1:
      if (row_ > 0) Screen().Fill(t, l, t + row_ - 1, l + cols - 1, ' ', EraseAttr());
      EraseCells(row_, 0, col_);
      break;
    case 2:
      if (scrollback_ && !alt_) {
        // What a clear-screen pushes away is kept, up to its last line that shows anything.
        int used = rows;
        while (used > 0 && RowBlank(used - 1)) --used;
        KeepRows(0, used);
      }
      Screen().Fill(t, l, t + rows - 1, l + cols - 1, ' ', EraseAttr());
      break;
    case 3:
      if (scrollback_) scrollback_->Clear();  // the saved lines, as xterm
      break;
    default:
      break;
  }
}

void VtEmulator::EraseLine(int mode) {
  if (mode == 0)
    EraseCells(row_, col_, Cols() - 1);
  else if (mode == 1)
    EraseCells(row_, 0, col_);
  else if (mode == 2)
    EraseCells(row_, 0, Cols() - 1);
}

// Moves the cells from..to of the cursor's row by n columns, whole cells
// (Unicode and wide ones too).
void VtEmulator::ShiftCells(int from, int to, int n) {
  if (from > to) return;
  const int t = window_->Top() - 1 + row_, l = window_->Left() - 1;
  plat::SavedRect piece = Screen().Save(t, l + from, t, l + to);
  piece.left += n;
  piece.right += n;
  Screen().Restore(piece);
}

void VtEmulator::InsertChars(int n) {
  const int cols = Cols();
  n = std::min(n, cols - col_);
  ShiftCells(col_, cols - 1 - n, n);
  EraseCells(row_, col_, col_ + n - 1);
}

void VtEmulator::DeleteChars(int n) {
  const int cols = Cols();
  n = std::min(n, cols - col_);
  ShiftCells(col_ + n, cols - 1, -n);
  EraseCells(row_, cols - n, cols - 1);
}

// Lines are inserted and deleted only inside the scrolling region.
void VtEmulator::InsertLines(int n) {
  const int bottom = bottom_ < 0 ? Rows() - 1 : bottom_;
  if (row_ < top_ || row_ > bottom) return;
  ScrollDown(row_, bottom, n);
  col_ = 0;
  pending_wrap_ = false;
}

void VtEmulator::DeleteLines(int n) {
  const int bottom = bottom_ < 0 ? Rows() - 1 : bottom_;
  if (row_ < top_ || row_ > bottom) return;
  ScrollUp(row_, bottom, n);
  col_ = 0;
  pending_wrap_ = false;
}

void VtEmulator::SetMargins(int top, int bottom) {
  const int rows = Rows();
  top = std::max(top, 1) - 1;
  bottom = (bottom == 0 || bottom > rows) ? rows - 1 : bottom - 1;
  if (top >= bottom) return;
  top_ = top;
  bottom_ = bottom == rows - 1 ? -1 : bottom;
  MoveTo(origin_ ? top_ : 0, 0);
}

void VtEmulator::SaveCursor() {
  saved_ = SavedState{row_, col_, rendition_, charsets_, gl_, origin_};
}

void VtEmulator::RestoreCursor() {
  rendition_ = saved_.rendition;
  charsets_ = saved_.charsets;
  gl_ = saved_.gl;
  origin_ = saved_.origin;
  MoveTo(saved_.row, saved_.col);
  RenditionChanged();
}

void VtEmulator::EnterAltScreen(bool clear, bool save_cursor) {
  if (alt_) return;
  if (save_cursor) SaveCursor();
  main_screen_ = Screen().Save(window_->Top() - 1, window_->Left() - 1, window_->Bottom() - 1, window_->Right() - 1);
  alt_ = true;
  if (clear) EraseDisplay(2);
  ChangeMode(VtMode::kAltScreen, true);
}

void VtEmulator::LeaveAltScreen(bool restore_cursor) {
  if (!alt_) return;
  alt_ = false;
  Screen().Restore(main_screen_);
  main_screen_ = {};
  if (restore_cursor) RestoreCursor();
  ChangeMode(VtMode::kAltScreen, false);
}

void VtEmulator::Resized(int lifted) {
  plat::TextScreen& screen = Screen();
  // Unless something else has the cursor now (a pop-up), it is the terminal's.
  const bool owned = screen_row_ < 0 || (screen.CursorRow() == screen_row_ && screen.CursorCol() == screen_col_);
  row_ -= lifted;
  saved_.row = std::max(saved_.row - lifted, 0);
  const int cols = Cols();
  FitTabStops();
  top_ = 0, bottom_ = -1;  // as xterm: the margins go back to the whole window
  pending_wrap_ = false;
  row_ = std::clamp(row_, 0, Rows() - 1);
  col_ = std::clamp(col_, 0, cols - 1);
  if (alt_) {
    // The main screen comes back at the new size: what fits, the rest blank.
    plat::SavedRect grown{window_->Top() - 1, window_->Left() - 1, window_->Bottom() - 1, window_->Right() - 1, {}};
    const int old_width = main_screen_.right - main_screen_.left + 1;
    for (int r = grown.top; r <= grown.bottom; ++r)
      for (int c = grown.left; c <= grown.right; ++c) {
        const bool kept = r <= main_screen_.bottom && c <= main_screen_.right;
        grown.cells.push_back(
            kept ? main_screen_.cells[static_cast<size_t>((r - main_screen_.top) * old_width + (c - main_screen_.left))]
                 : plat::Cell{' ', EraseAttr()});
      }
    main_screen_ = std::move(grown);
  }
  if (owned) PlaceScreenCursor(screen);
}

void VtEmulator::SoftReset() {
  insert_ = false;
  origin_ = false;
  autowrap_ = true;
  top_ = 0, bottom_ = -1;
  rendition_ = Rendition{};
  charsets_ = {'B', 'B', 'B', 'B'};
  gl_ = 0;
  single_shift_ = -1;
  ChangeMode(VtMode::kAppCursorKeys, false);
  ChangeMode(VtMode::kAppKeypad, false);
  ChangeMode(VtMode::kCursorVisible, true);
  saved_ = SavedState{};
  pending_wrap_ = false;
  RenditionChanged();
}

void VtEmulator::HardReset() {
  LeaveAltScreen(false);
  SoftReset();
  newline_mode_ = false;
  ChangeMode(VtMode::kBracketedPaste, false);
  mouse_tracking_ = 0;
  mouse_sgr_ = false;
  ChangeMode(VtMode::kMouseReport, false);
  tab_stops_.assign(static_cast<size_t>(Cols()), false);
  for (int c = 0; c < Cols(); c += kTabWidth) tab_stops_[static_cast<size_t>(c)] = true;
  parser_.Reset();
  EraseDisplay(2);
  MoveTo(0, 0);
}

// ---------------------------------------------------------------- sequences

void VtEmulator::EscDispatch(std::string_view intermediates, uint8_t final) {
  if (intermediates.empty()) {
    switch (final) {
      case '7': SaveCursor(); break;
      case '8': RestoreCursor(); break;
      case 'D': Index(); break;
      case 'E': CarriageReturn(); Index(); break;
      case 'M': ReverseIndex(); break;
      case 'H':
        if (static_cast<size_t>(col_) < tab_stops_.size()) tab_stops_[static_cast<size_t>(col_)] = true;
        break;
      case 'N': single_shift_ = 2; break;
      case 'O': single_shift_ = 3; break;
      case '=': ChangeMode(VtMode::kAppKeypad, true); break;
      case '>': ChangeMode(VtMode::kAppKeypad, false); break;
      case 'c': HardReset(); break;
      default: break;  // ST and the rest: nothing to draw
    }
    return;
  }
  const char i0 = intermediates[0];
  if (i0 == '#' && final == '8') {  // DECALN: the screen full of E's
    top_ = 0, bottom_ = -1;
    for (int r = 0; r < Rows(); ++r)
      for (int c = 0; c < Cols(); ++c) PutCell(r, c, 'E', 0x07);
    MoveTo(0, 0);
    return;
  }
  if (i0 == '(' || i0 == ')' || i0 == '*' || i0 == '+') {
    const int g = i0 == '(' ? 0 : i0 == ')' ? 1 : i0 == '*' ? 2 : 3;
    if (final == '0' || final == 'B' || final == 'A') charsets_[static_cast<size_t>(g)] = static_cast<char>(final);
    else charsets_[static_cast<size_t>(g)] = 'B';  // sets we do not have show as ASCII
  }
  // Double-size lines, 7/8-bit controls, character-set selection: consumed.
}

void VtEmulator::SetMode(const VtParams& p, char private_marker, bool on) {
  for (int i = 0; i < std::max(p.count, 1); ++i) {
    const int v = p.Raw(i);
    if (private_marker == 0) {
      if (v == 4) insert_ = on;
      else if (v == 20) newline_mode_ = on;
      continue;
    }
    if (private_marker != '?') continue;
    switch (v) {
      case 1: ChangeMode(VtMode::kAppCursorKeys, on); break;
      case 3:  // DECCOLM: the width stays, but the screen is cleared as a VT does
        top_ = 0, bottom_ = -1;
        EraseDisplay(2);
        MoveTo(0, 0);
        break;
      case 6:
        origin_ = on;
        MoveTo(origin_ ? top_ : 0, 0);
        break;
      case 7: autowrap_ = on; if (!on) pending_wrap_ = false; break;
      case 25: ChangeMode(VtMode::kCursorVisible, on); break;
      case 9: case 1000: case 1002: case 1003: {
        // The last one set is in force; turning another off leaves it.
        if (on) mouse_tracking_ = v;
        else if (mouse_tracking_ == v) mouse_tracking_ = 0;
        ChangeMode(VtMode::kMouseReport, mouse_tracking_ != 0);
        break;
      }
      case 1006: mouse_sgr_ = on; break;
      case 2004: ChangeMode(VtMode::kBracketedPaste, on); break;
      case 47:
        if (on) EnterAltScreen(false, false); else LeaveAltScreen(false);
        break;
      case 1047:
        if (on) EnterAltScreen(false, false);
        else {
          if (alt_) EraseDisplay(2);
          LeaveAltScreen(false);
        }
        break;
      case 1048:
        if (on) SaveCursor(); else RestoreCursor();
        break;
      case 1049:
        if (on) EnterAltScreen(true, true); else LeaveAltScreen(true);
        break;
      default:
        break;  // blinking cursor, focus events, mouse encodings, ...: accepted
    }
  }
}

void VtEmulator::DeviceStatusReport(const VtParams& p, char private_marker) {
  const int v = p.Raw(0);
  if (v == 5 && private_marker == 0) {
    Answer("\x1b[0n");
  } else if (v == 6) {
    const int row = origin_ ? row_ - top_ + 1 : row_ + 1;
    Answer(std::string(private_marker == '?' ? "\x1b[?" : "\x1b[") + std::to_string(row) + ";" +
           std::to_string(col_ + 1) + "R");
  } else if (private_marker == '?' && v == 15) {
    Answer("\x1b[?13n");  // no printer
  }
}

void VtEmulator::DeviceAttributes(char private_marker) {
  if (private_marker == 0)
    Answer("\x1b[?62;22c");  // a VT220 with ANSI colour
  else if (private_marker == '>')
    Answer("\x1b[>1;10;0c");
}

void VtEmulator::CsiDispatch(const VtParams& p, char private_marker, std::string_view intermediates,
                             uint8_t final) {
  const int n = p.Get(0, 1);
  if (!intermediates.empty()) {
    if (intermediates == "!" && final == 'p') SoftReset();
    return;  // cursor style, DECRQM and the like: consumed
  }
  if (private_marker != 0 && private_marker != '?' && final != 'c') return;
  if (private_marker == '?' && final != 'h' && final != 'l' && final != 'n' && final != 'J' && final != 'K')
    return;
  const int bottom = bottom_ < 0 ? Rows() - 1 : bottom_;
  const bool in_region = row_ >= top_ && row_ <= bottom;
  switch (final) {
    case '@': InsertChars(n); break;
    case 'A': MoveTo(std::max(row_ - n, in_region ? top_ : 0), col_); break;
    case 'B': case 'e': MoveTo(std::min(row_ + n, in_region ? bottom : Rows() - 1), col_); break;
    case 'C': case 'a': MoveTo(row_, col_ + n); break;
    case 'D': MoveTo(row_, col_ - n); break;
    case 'E': MoveTo(std::min(row_ + n, in_region ? bottom : Rows() - 1), 0); break;
    case 'F': MoveTo(std::max(row_ - n, in_region ? top_ : 0), 0); break;
    case 'G': case '`': MoveTo(row_, n - 1); break;
    case 'H': case 'f': {
      const int row = p.Get(0, 1) - 1, col = p.Get(1, 1) - 1;
      if (origin_)
        MoveTo(std::min(top_ + row, bottom), col);
      else
        MoveTo(row, col);
      break;
    }
    case 'd': MoveTo(origin_ ? std::min(top_ + n - 1, bottom) : n - 1, col_); break;
    case 'I': Tab(n); break;
    case 'Z': BackTab(n); break;
    case 'J': EraseDisplay(p.Raw(0)); break;
    case 'K': EraseLine(p.Raw(0)); break;
    case 'L': InsertLines(n); break;
    case 'M': DeleteLines(n); break;
    case 'P': DeleteChars(n); break;
    case 'X': EraseCells(row_, col_, col_ + n - 1); break;
    case 'S': ScrollUp(top_, bottom, n); break;
    case 'T': if (p.count <= 1) ScrollDown(top_, bottom, n); break;  // more parameters: mouse tracking
    case 'b':
      for (int i = 0; i < std::min(n, Rows() * Cols()); ++i) Print(last_printed_);
      break;
    case 'c': DeviceAttributes(private_marker); break;
    case 'g':
      if (p.Raw(0) == 0 && static_cast<size_t>(col_) < tab_stops_.size()) tab_stops_[static_cast<size_t>(col_)] = false;
      else if (p.Raw(0) == 3) std::fill(tab_stops_.begin(), tab_stops_.end(), false);
      break;
    case 'h': SetMode(p, private_marker, true); break;
    case 'l': SetMode(p, private_marker, false); break;
    case 'm': SelectGraphicRendition(p); break;
    case 'n': DeviceStatusReport(p, private_marker); break;
    case 'r': SetMargins(p.Raw(0), p.Raw(1)); break;
    case 's': SaveCursor(); break;
    case 'u': RestoreCursor(); break;
    case 't':
      if (p.Raw(0) == 18) Answer("\x1b[8;" + std::to_string(Rows()) + ";" + std::to_string(Cols()) + "t");
      break;
    case 'x':  // DECREQTPARM: no parity, 8 bits, 38400 baud both ways
      if (p.Raw(0) <= 1) Answer("\x1b[" + std::to_string(p.Raw(0) + 2) + ";1;1;128;128;1;0x");
      break;
    default:
      break;
  }
}

void VtEmulator::OscDispatch(std::string_view text) {
  // "0;title" and "2;title" name the window; colours, clipboard and the rest are consumed.
  size_t semi = text.find(';');
  if (semi == std::string_view::npos) return;
  std::string_view number = text.substr(0, semi);
  if ((number == "0" || number == "2") && client_) client_->Title(text.substr(semi + 1));
}
