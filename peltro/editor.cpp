#include "peltro/editor.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "peltro/edit_window.h"
#include "peltro/framework/app.h"
#include "platform/cp437.h"
#include "platform/machine.h"
#include "platform/unicode.h"

namespace peltro {

TextEditor* Clipboard = nullptr;
std::string FindText, ReplaceText;
uint16_t SearchFlags = efPromptOnReplace | efBackupFiles;
EditorDialogFn EditorDialogHook = [](int, void*) -> uint16_t { return cmCancel; };

void ResetEditorState() {
  Clipboard = nullptr;
  FindText.clear();
  ReplaceText.clear();
  SearchFlags = efPromptOnReplace | efBackupFiles;
  EditorDialogHook = [](int, void*) -> uint16_t { return cmCancel; };
}

namespace {

constexpr uint8_t CR = 13, LF = 10, TAB = 9;

bool IsWordChar(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z');
}

struct KeyEntry {
  uint16_t key, command;
};
constexpr uint16_t Ctl(char c) { return static_cast<uint16_t>(c - '@'); }
constexpr uint16_t Ext(uint8_t scan) { return static_cast<uint16_t>(scan << 8); }
constexpr uint16_t Prefix(uint8_t n) { return static_cast<uint16_t>(0xFF00 + n); }

constexpr KeyEntry kPlainKeys[] = {
    {Ctl('A'), cmWordPrev},        {Ctl('C'), cmPageDown},       {Ctl('D'), cmCursorRight},
    {Ctl('E'), cmLineUp},          {Ctl('F'), cmWordNext},       {Ctl('G'), cmDeleteForward},
    {Ctl('H'), cmDeleteBack},      {Ctl('K'), Prefix(2)},        {Ctl('L'), cmSearchAgain},
    {Ctl('M'), cmBreakLine},       {Ctl('O'), cmToggleAutoIndent}, {Ctl('Q'), Prefix(1)},
    {Ctl('R'), cmPageUp},          {Ctl('S'), cmCursorLeft},     {Ctl('T'), cmDeleteWord},
    {Ctl('U'), cmUndo},            {Ctl('V'), cmToggleOverwrite}, {Ctl('X'), cmLineDown},
    {Ctl('Y'), cmDeleteLine},      {Ext(0x4B), cmCursorLeft},    {Ext(0x4D), cmCursorRight},
    {Ext(0x73), cmWordPrev},       {Ext(0x74), cmWordNext},      {Ext(0x47), cmToLineStart},
    {Ext(0x4F), cmToLineEnd},      {Ext(0x48), cmLineUp},        {Ext(0x50), cmLineDown},
    {Ext(0x49), cmPageUp},         {Ext(0x51), cmPageDown},      {Ext(0x84), cmToTextStart},
    {Ext(0x76), cmToTextEnd},      {Ext(0x52), cmToggleOverwrite}, {Ext(0x53), cmDeleteForward},
    {0x0500, cmPaste},             {0x0700, cmCut},              {0x0400, cmCopy},
    {0x0600, cmClear},
};
static_assert(std::size(kPlainKeys) == 37);

constexpr KeyEntry kQuickKeys[] = {
    {'A', cmReplace},    {'C', cmToTextEnd},         {'D', cmToLineEnd},      {'F', cmFind},
    {'H', cmDeleteToLineStart}, {'R', cmToTextStart}, {'S', cmToLineStart},  {'Y', cmDeleteToLineEnd},
};
constexpr KeyEntry kBlockKeys[] = {
    {'B', cmBeginSelect}, {'C', cmPaste}, {'H', cmHideSelection}, {'K', cmCopy}, {'Y', cmCut},
};

// Beyond the PC's keys, tried after the plain table: undo of many steps
// (Alt-U, nano's), redo (Alt-R, mcedit's; nano's Alt-E opens the Edit menu
// here), go to line (Ctrl-_, nano's; Alt-L, mcedit's).
constexpr KeyEntry kAddedKeys[] = {
    {Ext(0x16), cmUndoStep}, {Ext(0x13), cmRedo}, {0x1F, cmGoToLine}, {Ext(0x26), cmGoToLine},
};

// A key code with high byte 0 matches on the character alone.
int ScanKeyMap(const KeyEntry* table, size_t n, uint16_t keyCode) {
  for (size_t i = 0; i < n; ++i) {
    uint16_t k = table[i].key;
    if ((k >> 8) == 0 ? (k & 0xFF) == (keyCode & 0xFF) : k == keyCode) return table[i].command;
  }
  return -1;
}

}  // namespace

// ---- construction and buffer ----

TextEditor::TextEditor(DeferInit, const Rect& bounds, ScrollBar* h, ScrollBar* v, PositionIndicator* ind)
    : View(bounds), HScrollBar(h), VScrollBar(v), Indicator(ind) {
  growMode = gfGrowHiX | gfGrowHiY;
  options |= ofSelectable;
  eventMask = evMouseDown | evMouseWheel | evKeyDown | evCommand | evBroadcast;
  state |= sfCursorVis;
}

TextEditor::TextEditor(const Rect& bounds, ScrollBar* h, ScrollBar* v, PositionIndicator* ind, uint16_t bufSize)
    : TextEditor(DeferInit{}, bounds, h, v, ind) {
  Init(bufSize);
}

void TextEditor::Init(uint16_t bufSize) {
  StorageSize = bufSize;
  InitBuffer();
  if (Storage) {
    isValid = true;
  } else {
    Ask(edOutOfMemory, nullptr);
    StorageSize = 0;
  }
  SetTextLength(0);
}

TextEditor::~TextEditor() { TextEditor::DoneBuffer(); }

void TextEditor::InitBuffer() {
  heapStorage_.assign(std::max<size_t>(StorageSize, 1), 0);
  Storage = heapStorage_.data();
}

void TextEditor::DoneBuffer() {
  if (Storage == heapStorage_.data()) Storage = nullptr;
  heapStorage_.clear();
  heapStorage_.shrink_to_fit();
}

void TextEditor::MoveUpperPart(uint32_t newSize) {
  uint32_t n = TextLength - CursorOffset + UndoDeletedCount;
  std::memmove(Storage + newSize - n, Storage + StorageSize - n, n);
}

bool TextEditor::SetBufSize(uint32_t newSize) {
  if (newSize > kMaxTextLength) return false;
  if (newSize <= StorageSize) return true;  // a heap editor keeps what it has
  try {
    heapStorage_.resize(newSize);
  } catch (const std::bad_alloc&) {
    return false;
  }
  Storage = heapStorage_.data();
  MoveUpperPart(newSize);
  StorageSize = newSize;
  GapLength = StorageSize - TextLength;
  return true;
}

void TextEditor::SetTextLength(uint32_t n) {
  TextLength = n;
  GapLength = StorageSize - n;
  SelectionStart = SelectionEnd = CursorOffset = 0;
  CursorColumn = CursorLine = ScrollColumn = ScrollLine = 0;
  CachedLine = 0;
  CachedLineOffset = 0;
  UndoDeletedCount = UndoInsertedCount = 0;
  ClearHistory();
  // The whole text lies after the gap now: one pass learns its kind and widest line.
  std::string_view text(reinterpret_cast<const char*>(Storage) + GapLength, n);
  Utf8 = plat::IsValidUtf8(text);
  uint32_t crlf = 0, lf = 0, cr = 0;
  int width = 0, widest = 0;
  lineMarks_.clear();
  size_t nextMark = kLineMarkStep;
  for (size_t i = 0; i < n; ++i) {
    if (i >= nextMark) {
      lineMarks_.push_back({static_cast<uint32_t>(i), static_cast<int32_t>(crlf + lf + cr)});
      nextMark = i + kLineMarkStep;
    }
    auto c = static_cast<uint8_t>(text[i]);
    if (c == CR || c == LF) {
      if (c == LF)
        ++lf;
      else if (i + 1 < n && text[i + 1] == '\n')
        ++crlf, ++i;
      else
        ++cr;
      widest = std::max(widest, width);
      width = 0;
    } else if (c == TAB) {
      width = (width | 7) + 1;
    } else if (!Utf8 || (c & 0xC0) != 0x80) {
      ++width;
    }
  }
  widest = std::max(widest, width);
  NewLine = crlf > lf && crlf >= cr ? "\r\n" : cr > lf && cr > crlf ? "\r" : "\n";
  WidthLimit = std::max(256, widest + 1);
  LineCount = static_cast<int32_t>(crlf + lf + cr + 1);
  Modified = false;
  Update(4);
}

std::string TextEditor::Text() const {
  std::string s;
  s.reserve(TextLength);
  s.append(reinterpret_cast<const char*>(Storage), CursorOffset);
  s.append(reinterpret_cast<const char*>(Storage) + CursorOffset + GapLength, TextLength - CursorOffset);
  return s;
}

std::string TextEditor::Selected() const {
  std::string s;
  for (uint32_t p = SelectionStart; p < SelectionEnd; ++p) s += static_cast<char>(BufChar(p));
  return s;
}

uint32_t TextEditor::CountLines(uint32_t from, uint32_t to) const {
  if (from >= to) return 0;
  uint32_t n = 0;
  uint8_t prev = from > 0 ? BufChar(from - 1) : 0;
  auto run = [&](const uint8_t* b, const uint8_t* e) {
    for (; b < e; ++b) {
      uint8_t c = *b;
      n += c == CR || (c == LF && prev != CR);
      prev = c;
    }
  };
  // The two halves of the buffer are each one contiguous run.
  uint32_t split = std::clamp<uint32_t>(CursorOffset, from, to);
  run(Storage + from, Storage + split);
  run(Storage + split + GapLength, Storage + to + GapLength);
  return n;
}

uint32_t TextEditor::AfterLineBreaks(uint32_t p, uint32_t n) const {
  if (n == 0 || p >= TextLength) return std::min(p, TextLength);
  uint8_t prev = p > 0 ? BufChar(p - 1) : 0;
  uint32_t i = p;
  auto run = [&](const uint8_t* b, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k, ++i) {
      uint8_t c = b[k];
      if (c == CR || (c == LF && prev != CR)) {
        if (--n == 0) return true;
      }
      prev = c;
    }
    return false;
  };
  bool found = (i < CursorOffset && run(Storage + i, CursorOffset - i)) ||
               run(Storage + i + GapLength, TextLength - i);
  if (!found) return TextLength;
  return NextChar(i);  // past the whole break, a CR LF pair included
}

int32_t TextEditor::LineOf(uint32_t p) const {
  p = std::min(p, TextLength);
  // The nearest known place: a mark on either side, the cursor, or an end of the text.
  LineMark best{0, 0};
  auto consider = [&](LineMark m) {
    auto dist = [p](uint32_t q) { return q > p ? q - p : p - q; };
    if (dist(m.offset) < dist(best.offset)) best = m;
  };
  consider({TextLength, LineCount - 1});
  consider({CursorOffset, CursorLine});
  auto it = std::upper_bound(lineMarks_.begin(), lineMarks_.end(), p,
                             [](uint32_t q, const LineMark& m) { return q < m.offset; });
  if (it != lineMarks_.end()) consider(*it);
  if (it != lineMarks_.begin()) consider(*std::prev(it));
  if (best.offset <= p) return best.lines + static_cast<int32_t>(CountLines(best.offset, p));
  return best.lines - static_cast<int32_t>(CountLines(p, best.offset));
}

uint32_t TextEditor::LineStartOf(int32_t line) const {
  line = std::clamp(line, 0, LineCount - 1);
  if (line == 0) return 0;
  // Forward from the nearest place known to lie on an earlier line, or back
  // from a line start after it, whichever has fewer lines between.
  LineMark from{0, 0};
  auto forward = [&](LineMark m) {
    if (m.lines < line && m.lines > from.lines) from = m;
  };
  auto it = std::lower_bound(lineMarks_.begin(), lineMarks_.end(), line,
                             [](const LineMark& m, int32_t l) { return m.lines < l; });
  if (it != lineMarks_.begin()) forward(*std::prev(it));
  forward({CursorOffset, CursorLine});
  forward({CachedLineOffset, CachedLine});
  bool fromCache = CachedLine >= line && CachedLine - line < LineCount - 1 - line;
  int32_t backLines = fromCache ? CachedLine : LineCount - 1;
  if (backLines - line <= line - from.lines) {
    uint32_t q = fromCache ? CachedLineOffset : LineStart(TextLength);
    for (int32_t k = backLines; k > line; --k) q = PrevLine(q);
    return q;
  }
  return AfterLineBreaks(from.offset, static_cast<uint32_t>(line - from.lines));
}

void TextEditor::MoveLineMarks(uint32_t from, uint32_t oldEnd, uint32_t newEnd, int32_t lineDelta) {
  auto first = std::upper_bound(lineMarks_.begin(), lineMarks_.end(), from,
                                [](uint32_t q, const LineMark& m) { return q < m.offset; });
  auto last = std::upper_bound(first, lineMarks_.end(), oldEnd,
                               [](uint32_t q, const LineMark& m) { return q < m.offset; });
  for (auto m = last; m != lineMarks_.end(); ++m) {
    m->offset = m->offset - oldEnd + newEnd;
    m->lines += lineDelta;
  }
  size_t index = static_cast<size_t>(first - lineMarks_.begin());
  lineMarks_.erase(first, last);
  FillLineMarks(index);
}

void TextEditor::FillLineMarks(size_t index) {
  LineMark before = index > 0 ? lineMarks_[index - 1] : LineMark{0, 0};
  uint32_t after = index < lineMarks_.size() ? lineMarks_[index].offset : TextLength;
  if (after - before.offset <= 3 * kLineMarkStep) return;
  std::vector<LineMark> added;
  for (LineMark m = before; m.offset + 2 * kLineMarkStep <= after;) {
    uint32_t next = m.offset + kLineMarkStep;
    m = {next, m.lines + static_cast<int32_t>(CountLines(m.offset, next))};
    added.push_back(m);
  }
  lineMarks_.insert(lineMarks_.begin() + static_cast<std::ptrdiff_t>(index), added.begin(), added.end());
}

uint32_t TextEditor::DecodeAt(uint32_t p, char32_t& cp) const {
  uint8_t seq[4];
  uint32_t n = std::min<uint32_t>(4, TextLength - p);
  for (uint32_t k = 0; k < n; ++k) seq[k] = BufChar(p + k);  // the sequence may straddle the gap
  return static_cast<uint32_t>(plat::DecodeUtf8Strict(seq, n, cp));
}

uint32_t TextEditor::CharUnit(uint32_t p, Glyph& g) const {
  uint8_t c = BufChar(p);
  uint32_t q = p + 1;
  g = {0, c, 1};
  char32_t cp;
  if (Utf8 && c >= 0x80) {
    if (uint32_t len = DecodeAt(p, cp)) {
      g = {cp, c, std::max(1, plat::CharWidth(cp))};
      q = p + len;
    }
  }
  // Combining marks (U+0300 and up, so a lead byte of 0xCC or more) belong to the character before them.
  while (Utf8 && q < TextLength && BufChar(q) >= 0xCC) {
    uint32_t len = DecodeAt(q, cp);
    if (len == 0 || plat::CharWidth(cp) != 0) break;
    q += len;
  }
  return q;
}

uint32_t TextEditor::StartOfCharBefore(uint32_t p) const {
  if (!Utf8) return p - 1;
  for (uint32_t k = 1; k <= 4 && k <= p; ++k) {
    if ((BufChar(p - k) & 0xC0) == 0x80) continue;
    char32_t cp;
    return DecodeAt(p - k, cp) == k ? p - k : p - 1;
  }
  return p - 1;
}

// ---- navigation ----

uint32_t TextEditor::NextChar(uint32_t p) const {
  if (p >= TextLength) return TextLength;
  uint8_t c = BufChar(p);
  if (c == CR && p + 1 < TextLength && BufChar(p + 1) == LF) return p + 2;
  if (c == CR || c == LF) return p + 1;
  Glyph g;
  return CharUnit(p, g);
}

uint32_t TextEditor::PrevChar(uint32_t p) const {
  if (p == 0) return 0;
  if (p >= 2 && BufChar(p - 2) == CR && BufChar(p - 1) == LF) return p - 2;
  if (!Utf8 || BufChar(p - 1) < 0x80) return p - 1;
  // Back over zero-width marks to the character that carries them.
  uint32_t q = StartOfCharBefore(p);
  while (q > 0) {
    Glyph g;
    CharUnit(q, g);
    if (g.cp == 0 || plat::CharWidth(g.cp) != 0) break;
    uint32_t before = StartOfCharBefore(q);
    if (AtLineBreak(before) || BufChar(before) == TAB) break;
    q = before;
  }
  return q;
}

uint32_t TextEditor::LineStart(uint32_t p) const {
  uint32_t i = std::min<uint32_t>(p, TextLength);
  while (i > 0 && !AtLineBreak(i - 1)) --i;
  if (i == 0) return 0;
  if (BufChar(i - 1) == CR && i < TextLength && BufChar(i) == LF) ++i;
  return i;
}

uint32_t TextEditor::LineEnd(uint32_t p) const {
  uint32_t i = p;
  while (i < TextLength && !AtLineBreak(i)) ++i;
  return std::min<uint32_t>(i, TextLength);
}

uint32_t TextEditor::NextWord(uint32_t p) const {
  while (p < TextLength && IsWordChar(BufChar(p))) p = NextChar(p);
  while (p < TextLength && !IsWordChar(BufChar(p))) p = NextChar(p);
  return p;
}

uint32_t TextEditor::PrevWord(uint32_t p) const {
  while (p > 0 && !IsWordChar(BufChar(PrevChar(p)))) p = PrevChar(p);
  while (p > 0 && IsWordChar(BufChar(PrevChar(p)))) p = PrevChar(p);
  return p;
}

int TextEditor::CharPos(uint32_t lineStart, uint32_t p) const {
  int col = 0;
  uint32_t i = lineStart;
  while (i < p) {
    uint8_t c = BufChar(i);
    if (c == TAB) {
      col = (col | 7) + 1;
      ++i;
    } else if (c < 0x80 && (!Utf8 || i + 1 >= TextLength || BufChar(i + 1) < 0xCC)) {
      ++col;
      ++i;
    } else {
      Glyph g;
      i = CharUnit(i, g);
      col += g.width;
    }
  }
  return col;
}

uint32_t TextEditor::CharPtr(uint32_t lineStart, int column) const {
  uint32_t p = lineStart;
  int col = 0;
  while (col < column && p < TextLength && !AtLineBreak(p)) {
    uint32_t next;
    int ncol;
    if (BufChar(p) == TAB) {
      next = p + 1;
      ncol = (col | 7) + 1;
    } else {
      Glyph g;
      next = CharUnit(p, g);
      ncol = col + g.width;
    }
    if (ncol > column) break;  // inside a tab or a wide character: on it
    col = ncol;
    p = next;
  }
  return p;
}

uint32_t TextEditor::LineMove(uint32_t p, int n) const {
  uint32_t start = LineStart(p);
  int col = CharPos(start, p);
  uint32_t pos = start, before = start;
  for (int k = 0; k < (n < 0 ? -n : n); ++k) {
    before = pos;
    pos = n > 0 ? NextLine(pos) : PrevLine(pos);
  }
  if (n != 0 && pos == before) return pos;
  return CharPtr(pos, col);
}

// ---- selection, cursor and edits ----

void TextEditor::SetSelection(uint32_t start, uint32_t end, bool cursorAtStart) {
  uint32_t target = cursorAtStart ? start : end;
  uint8_t bits = 1;
  if ((start != SelectionStart || end != SelectionEnd) && (HasSelection() || start != end)) bits = 4;
  if (target != CursorOffset) {
    CursorLine = LineOf(target);
    if (target > CursorOffset)
      std::memmove(Storage + CursorOffset, Storage + CursorOffset + GapLength, target - CursorOffset);
    else
      std::memmove(Storage + target + GapLength, Storage + target, CursorOffset - target);
    CursorOffset = target;
    CachedLine = CursorLine;
    CachedLineOffset = LineStart(target);
    CursorColumn = static_cast<int32_t>(CharPos(CachedLineOffset, target));
    NoteColumn();
    UndoDeletedCount = UndoInsertedCount = 0;  // the undo run ends here
    stepOpen_ = false;
    SetBufSize(TextLength);
  }
  SelectionStart = start;
  SelectionEnd = end;
  Update(bits);
}

void TextEditor::MoveCursor(uint32_t p, int mode) {
  uint32_t anchor = p;
  if (mode & 1) anchor = CursorOffset == SelectionStart ? SelectionEnd : SelectionStart;
  if (p < anchor) {
    if (mode & 2) {
      p = PrevLine(NextLine(p));
      anchor = NextLine(PrevLine(anchor));
    }
    SetSelection(p, anchor, true);
  } else {
    if (mode & 2) {
      p = NextLine(p);
      anchor = PrevLine(NextLine(anchor));
    }
    SetSelection(anchor, p, false);
  }
}

bool TextEditor::InsertText(const uint8_t* bytes, uint32_t count, bool select) {
  return InsertBuffer(bytes, count, UndoEnabled, select);
}

std::string TextEditor::ConvertFrom(const std::string& bytes, bool fromUtf8) const {
  if (fromUtf8 == Utf8) return bytes;
  std::string out;
  if (Utf8) {
    // CP437 bytes above ASCII become the characters they show; line ends, tabs and ASCII stay.
    for (char c : bytes) plat::AppendUtf8(out, static_cast<uint8_t>(c) < 0x80 ? static_cast<uint8_t>(c) : plat::Cp437ToUnicode(static_cast<uint8_t>(c)));
    return out;
  }
  return plat::Utf8ToCp437(bytes);
}

bool TextEditor::InsertFrom(TextEditor* other) {
  // A copy: growing this buffer may move the other one in the buffer area.
  std::string s = ConvertFrom(other->Selected(), other->Utf8);
  return InsertBuffer(reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint32_t>(s.size()), UndoEnabled,
                      IsClipboard());
}

bool TextEditor::InsertBuffer(const uint8_t* src, uint32_t length, bool allowUndo, bool select) {
  SelectingByKeys = false;
  uint32_t sel = SelectionEnd - SelectionStart;
  if (sel == 0 && length == 0) return true;
  uint32_t del = 0;
  if (allowUndo) {
    if (CursorOffset == SelectionStart)
      del = sel;
    else if (sel > UndoInsertedCount)
      del = sel - UndoInsertedCount;
  }
  uint64_t have = static_cast<uint64_t>(TextLength) + UndoDeletedCount;
  uint64_t newSize = have - sel + del + length;
  if (newSize > have && (newSize > kMaxTextLength || !SetBufSize(static_cast<uint32_t>(newSize)))) {
    Ask(edOutOfMemory, nullptr);
    return false;
  }
  uint32_t start = SelectionStart, end = SelectionEnd;
  bool recorded = UndoEnabled && !replaying_;
  if (recorded) RecordEdit(start, end, src, length);
  uint32_t selLines = CountLines(start, end);
  // An LF just after the edit may end up behind a CR, or lose the one it had:
  // the line count is taken over the edit and one byte either side.
  uint32_t from = start > 0 ? start - 1 : 0;
  uint32_t aroundBefore = CountLines(from, std::min(end + 1, TextLength));
  int32_t lineAtStart = CursorLine - static_cast<int32_t>(CursorOffset == end ? selLines : 0);
  if (CursorOffset == end) {
    if (allowUndo) {
      std::memmove(Storage + CursorOffset + GapLength - UndoDeletedCount - del, Storage + start, del);
      UndoInsertedCount -= sel - del;
    }
    CursorOffset = start;
    CursorLine = lineAtStart;
  }
  if (ScrollLine > CursorLine)
    ScrollLine = static_cast<int32_t>(std::max<int>(CursorLine, ScrollLine - static_cast<int>(selLines)));
  if (length) std::memmove(Storage + CursorOffset, src, length);
  TextLength = TextLength + length - sel;
  GapLength = StorageSize - TextLength;
  CursorOffset += length;
  uint32_t lines = CountLines(start, CursorOffset);
  uint32_t aroundAfter = CountLines(from, std::min(CursorOffset + 1, TextLength));
  CursorLine = lineAtStart + static_cast<int32_t>(lines);
  CachedLine = CursorLine;
  CachedLineOffset = LineStart(CursorOffset);
  CursorColumn = static_cast<int32_t>(CharPos(CachedLineOffset, CursorOffset));
  NoteColumn();
  SelectionEnd = CursorOffset;
  SelectionStart = select ? CursorOffset - length : CursorOffset;
  if (allowUndo) {
    UndoDeletedCount += del;
    UndoInsertedCount += length;
  }
  if (recorded && !undoSteps_.empty()) undoSteps_.back().after = CurrentSelection();
  LineCount += static_cast<int32_t>(aroundAfter) - static_cast<int32_t>(aroundBefore);
  MoveLineMarks(from, end, start + length, static_cast<int32_t>(aroundAfter) - static_cast<int32_t>(aroundBefore));
  ScrollLine = static_cast<int32_t>(std::max(0, std::min<int>(ScrollLine, LineCount - size.y)));
  if (!IsClipboard()) Modified = true;
  SetBufSize(TextLength + UndoDeletedCount);
  Update((selLines || lines || aroundAfter != aroundBefore) ? 4 : 2);
  return true;
}

void TextEditor::Undo() {
  if (UndoDeletedCount == 0 && UndoInsertedCount == 0) return;
  SelectionStart = CursorOffset - UndoInsertedCount;
  SelectionEnd = CursorOffset;
  uint32_t n = UndoDeletedCount;
  // The stash is copied out first: resizing the buffer moves it.
  std::vector<uint8_t> stash(Storage + CursorOffset + GapLength - n, Storage + CursorOffset + GapLength);
  UndoDeletedCount = UndoInsertedCount = 0;
  stepOpen_ = false;  // in the history this undo is a step of its own
  InsertBuffer(stash.data(), n, false, true);
  stepOpen_ = false;
}

// ---- the history of steps ----

namespace {

// Joins a change made next to (or over) the text a step left, as one change
// of the text as it was before both. False when they do not touch.
bool JoinEdits(uint32_t& pos, std::string& removed, std::string& inserted, uint32_t s, const std::string& r,
               const std::string& i) {
  uint32_t end = pos + static_cast<uint32_t>(inserted.size()), e = s + static_cast<uint32_t>(r.size());
  if (s > end || e < pos) return false;
  // In place: a step's run of typing grows by a character at a time.
  uint32_t lo = std::max(s, pos), hi = std::min(e, end);  // where the change meets the step's text
  if (e > end) removed.append(r, end - s, std::string::npos);  // beyond it: text from before the step
  if (s < pos) removed.insert(0, r, 0, pos - s);
  inserted.replace(lo - pos, hi - lo, i);
  pos = std::min(pos, s);
  return true;
}

size_t EditBytes(const std::string& a, const std::string& b) { return a.size() + b.size() + 32; }

}  // namespace

void TextEditor::ClearHistory() {
  undoSteps_.clear();
  redoSteps_.clear();
  historyBytes_ = 0;
  stepOpen_ = false;
  groupStarted_ = false;
}

void TextEditor::RecordEdit(uint32_t start, uint32_t end, const uint8_t* src, uint32_t length) {
  try {
    std::string removed, inserted(reinterpret_cast<const char*>(src), length);
    removed.reserve(end - start);
    for (uint32_t p = start; p < end;) {  // at most two pieces, either side of the gap
      uint32_t to = p < CursorOffset ? std::min(end, CursorOffset) : end;
      removed.append(reinterpret_cast<const char*>(Storage) + BufPtr(p), to - p);
      p = to;
    }
    for (const HistoryStep& step : redoSteps_) historyBytes_ -= step.bytes;
    redoSteps_.clear();
    bool join = !undoSteps_.empty() && (groupDepth_ > 0 ? groupStarted_ : stepOpen_);
    if (!join) undoSteps_.push_back(HistoryStep{{}, CurrentSelection(), CurrentSelection(), 0});
    if (groupDepth_ > 0) groupStarted_ = true;
    HistoryStep& step = undoSteps_.back();
    HistoryEdit* last = step.edits.empty() ? nullptr : &step.edits.back();
    size_t was = last ? EditBytes(last->removed, last->inserted) : 0;
    if (last && JoinEdits(last->pos, last->removed, last->inserted, start, removed, inserted)) {
      step.bytes += EditBytes(last->removed, last->inserted) - was;
      historyBytes_ += EditBytes(last->removed, last->inserted) - was;
    } else {
      step.edits.push_back(HistoryEdit{start, std::move(removed), std::move(inserted)});
      step.bytes += EditBytes(step.edits.back().removed, step.edits.back().inserted);
      historyBytes_ += EditBytes(step.edits.back().removed, step.edits.back().inserted);
    }
    stepOpen_ = true;
    while (historyBytes_ > kHistoryBytes && undoSteps_.size() > 1) {
      historyBytes_ -= undoSteps_.front().bytes;
      undoSteps_.pop_front();
    }
  } catch (const std::bad_alloc&) {
    ClearHistory();  // the edit itself still goes in
  }
}

bool TextEditor::ReplayStep(const HistoryStep& step, bool undo) {
  replaying_ = true;
  UndoDeletedCount = UndoInsertedCount = 0;  // a step taken back ends the undo run, as a cursor move does
  Lock();
  bool ok = true;
  auto apply = [&](const HistoryEdit& e) {
    const std::string& from = undo ? e.inserted : e.removed;
    const std::string& to = undo ? e.removed : e.inserted;
    SetSelection(e.pos, e.pos + static_cast<uint32_t>(from.size()), false);
    ok = InsertBuffer(reinterpret_cast<const uint8_t*>(to.data()), static_cast<uint32_t>(to.size()), false, false);
  };
  if (undo)
    for (auto it = step.edits.rbegin(); ok && it != step.edits.rend(); ++it) apply(*it);
  else
    for (auto it = step.edits.begin(); ok && it != step.edits.end(); ++it) apply(*it);
  const SelectionState& sel = undo ? step.before : step.after;
  if (ok) SetSelection(std::min(sel.start, TextLength), std::min(sel.end, TextLength), sel.cursorAtStart);
  stepOpen_ = false;
  Unlock();
  replaying_ = false;
  if (!ok) ClearHistory();  // out of memory half way: the steps no longer fit the text
  return ok;
}

void TextEditor::UndoStep() {
  if (undoSteps_.empty()) return;
  HistoryStep step = std::move(undoSteps_.back());
  undoSteps_.pop_back();
  if (ReplayStep(step, true)) redoSteps_.push_back(std::move(step));
}

void TextEditor::RedoStep() {
  if (redoSteps_.empty()) return;
  HistoryStep step = std::move(redoSteps_.back());
  redoSteps_.pop_back();
  if (ReplayStep(step, false)) undoSteps_.push_back(std::move(step));
}

void TextEditor::BeginUndoGroup() {
  if (groupDepth_++ == 0) groupStarted_ = false;
}

void TextEditor::EndUndoGroup() {
  if (groupDepth_ > 0 && --groupDepth_ == 0) stepOpen_ = false;
}

// ---- go to line ----

void TextEditor::GoToLine(int32_t line, int32_t column) {
  uint32_t p = 0;
  for (int32_t n = std::clamp(line, 1, LineCount) - 1; n > 0; --n) p = NextLine(p);
  if (column > 1) p = CharPtr(p, column - 1);
  Lock();
  SetSelection(p, p, false);
  TrackCursor(!CursorVisible());
  Unlock();
}

void TextEditor::AskGoToLine() {
  std::string text;
  if (Ask(edGoToLine, &text) == cmCancel) return;
  if (text.find_first_not_of(" ,:") == std::string::npos) return;  // nothing typed: nothing to do
  // "LINE", or "LINE,COLUMN" (a colon or a blank between them too).
  std::replace_if(text.begin(), text.end(), [](char c) { return c == ',' || c == ':'; }, ' ');
  std::istringstream in(text);
  long long line = 0, column = 1;
  bool ok = static_cast<bool>(in >> line) && line >= 1;
  if (ok && !(in >> std::ws).eof()) ok = static_cast<bool>(in >> column) && column >= 1 && (in >> std::ws).eof();
  if (!ok) {
    Ask(edBadLineNumber, nullptr);
    return;
  }
  GoToLine(static_cast<int32_t>(std::min<long long>(line, INT32_MAX)),
           static_cast<int32_t>(std::min<long long>(column, INT32_MAX)));
}

void TextEditor::DeleteRange(uint32_t from, uint32_t to, bool takeSelection) {
  if (HasSelection() && takeSelection) {
    DeleteSelect();
    return;
  }
  SetSelection(CursorOffset, to, true);
  DeleteSelect();
  SetSelection(from, CursorOffset, false);
  DeleteSelect();
}

void TextEditor::BreakLine() {
  uint32_t p = LineStart(CursorOffset), i = p;
  while (i < CursorOffset && (BufChar(i) == ' ' || BufChar(i) == TAB)) ++i;
  std::string indent;
  for (uint32_t k = p; k < i; ++k) indent += static_cast<char>(BufChar(k));
  InsertText(NewLine, false);
  if (AutoIndent) InsertText(indent, false);
}

bool TextEditor::TypeChar(char32_t ch) {
  std::string bytes;
  if (Utf8) {
    plat::AppendUtf8(bytes, ch);
  } else {
    int b = ch < 0x80 ? static_cast<int>(ch) : plat::UnicodeToCp437(ch);
    if (b < 0) return false;  // CP437 has no such character
    bytes.push_back(static_cast<char>(b));
  }
  if (OverwriteMode && !HasSelection() && CursorOffset != LineEnd(CursorOffset))
    SetSelection(CursorOffset, NextChar(CursorOffset), true);
  InsertText(bytes, false);
  return true;
}

// What a terminal pastes goes in as one insertion, with the rest of the
// paste that has already come: line ends as this text writes them, no indent
// added and no key taken as a command.
void TextEditor::InsertPaste(const Event& first) {
  std::string utf8;
  bool afterCR = false;
  auto add = [&](uint16_t word, char32_t text) {
    auto ch = static_cast<uint8_t>(word & 0xFF);
    if (ch == CR || ch == LF) {
      if (!(ch == LF && afterCR)) utf8 += NewLine;
      afterCR = ch == CR;
      return;
    }
    afterCR = false;
    if (text == 0 && ch == 0) return;
    plat::AppendUtf8(utf8, text ? text : ch < 0x80 ? ch : plat::Cp437ToUnicode(ch));
  };
  add(first.keyCode, first.text);
  plat::Keyboard& keyboard = plat::M().keyboard;
  for (auto k = keyboard.Peek(); k && k->pasted; k = keyboard.Peek()) {
    keyboard.Take();
    add(k->word, k->text);
  }
  InsertText(ConvertFrom(utf8, true), false);
}

bool TextEditor::ClipCopy() {
  bool ok = false;
  if (Clipboard && Clipboard != this && HasSelection()) {
    ok = Clipboard->InsertFrom(this);
    SelectingByKeys = false;
    Update(1);
  }
  return ok;
}

void TextEditor::ClipCut() {
  if (ClipCopy()) DeleteSelect();
}

void TextEditor::ClipPaste() {
  if (Clipboard && Clipboard != this) InsertFrom(Clipboard);
}

// ---- search and replace ----

TextEditor::SearchPattern TextEditor::PatternFor(const std::string& typed, uint16_t flags) const {
  // What the dialogs hold is UTF-8; a CP437 text is searched for its bytes of those characters.
  SearchPattern pattern{ConvertFrom(typed, true), {}, (flags & efCaseSensitive) != 0};
  // A character CP437 lacks is in no CP437 text.
  const std::string& text = pattern.text;
  if (!Utf8 && std::count(text.begin(), text.end(), '?') != std::count(typed.begin(), typed.end(), '?'))
    pattern.text.clear();
  if (!pattern.exact && !pattern.text.empty()) pattern.folded = FoldedChars(typed);
  return pattern;
}

bool TextEditor::FindIn(const SearchPattern& pattern, uint16_t flags, uint32_t lo, uint32_t hi) {
  hi = std::min(hi, TextLength);
  if (pattern.text.empty() || lo >= hi) return false;
  bool back = flags & efBackwards;
  // Starts lo .. hi - 1 whose match ends by hi: the first, or the last one backwards.
  for (uint32_t n = 0, count = hi - lo; n < count; ++n) {
    uint32_t i = back ? hi - 1 - n : lo + n;
    uint32_t end = MatchAt(i, pattern);
    if (end == 0 || end > hi) continue;
    if ((flags & efWholeWordsOnly) &&
        ((i > 0 && IsWordChar(BufChar(i - 1))) || (end < TextLength && IsWordChar(BufChar(end)))))
      continue;
    Lock();
    SetSelection(i, end, false);
    TrackCursor(!CursorVisible());
    Unlock();
    return true;
  }
  return false;
}

bool TextEditor::Search(const std::string& typed, uint16_t flags) {
  SearchPattern pattern = PatternFor(typed, flags);
  uint32_t len = static_cast<uint32_t>(pattern.text.size());
  if (len == 0) return false;
  bool wrap = flags & efWrapAround;
  if (!(flags & efBackwards))  // from the cursor on; wrapping, the occurrences that start before it
    return FindIn(pattern, flags, CursorOffset, TextLength) ||
           (wrap && FindIn(pattern, flags, 0, CursorOffset + len - 1));
  // Backwards: the occurrences that start before the selection (the one found last); wrapping, the others.
  uint32_t from = SelectionStart;
  return FindIn(pattern, flags, 0, from + len - 1) || (wrap && FindIn(pattern, flags, from, TextLength));
}

std::u32string TextEditor::FoldedChars(std::string_view utf8) {
  std::u32string out;
  auto p = reinterpret_cast<const uint8_t*>(utf8.data());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp;
    size_t n = plat::DecodeUtf8Strict(p + i, utf8.size() - i, cp);
    if (n == 0) cp = kStrayByte + p[i], n = 1;
    out.push_back(plat::FoldCase(cp));
    i += n;
  }
  return out;
}

char32_t TextEditor::CharAt(uint32_t p, uint32_t& next) const {
  uint8_t c = BufChar(p);
  next = p + 1;
  if (c < 0x80) return c;
  if (!Utf8) return plat::Cp437ToUnicode(c);
  char32_t cp;
  uint32_t n = DecodeAt(p, cp);
  if (n == 0) return kStrayByte + c;
  next = p + n;
  return cp;
}

uint32_t TextEditor::MatchAt(uint32_t p, const SearchPattern& pattern) const {
  if (pattern.exact) {
    uint32_t len = static_cast<uint32_t>(pattern.text.size());
    if (len > TextLength - p) return 0;
    for (uint32_t k = 0; k < len; ++k)
      if (BufChar(p + k) != static_cast<uint8_t>(pattern.text[k])) return 0;
    return p + len;
  }
  // Character by character, each folded: the match may be longer or shorter in bytes.
  uint8_t c = BufChar(p);
  if (c < 0x80 && pattern.folded[0] < 0x80 && (c >= 'A' && c <= 'Z' ? c + 32 : c) != pattern.folded[0]) return 0;
  if (Utf8 && (c & 0xC0) == 0x80) return 0;  // inside a character
  uint32_t q = p;
  for (char32_t want : pattern.folded) {
    if (q >= TextLength) return 0;
    uint32_t next;
    if (plat::FoldCase(CharAt(q, next)) != want) return 0;
    q = next;
  }
  return q;
}

void TextEditor::DoSearchReplace() {
  // Without a prompt nobody looks at the screen between rounds: one redraw at the end.
  bool batch = !((SearchFlags & efDoReplace) && (SearchFlags & efPromptOnReplace));
  bool all = (SearchFlags & (efReplaceAll | efDoReplace)) == (efReplaceAll | efDoReplace);
  if (batch) Lock();
  if (all) BeginUndoGroup();
  // Replace all goes once round: it ends at the end of the text (its start
  // backwards) or, wrapping, where it began, and it never searches what it
  // put in. A round searches up from edge, or backwards what lies below it.
  bool back = SearchFlags & efBackwards, wrapped = false;
  uint32_t origin = back ? SelectionStart : CursorOffset;
  SearchPattern pattern = PatternFor(FindText, SearchFlags);
  std::string replacement = ConvertFrom(ReplaceText, true);
  uint32_t edge = back ? SelectionStart : CursorOffset;
  uint16_t result;
  do {
    result = cmCancel;
    bool found;
    if (!all) {
      found = Search(FindText, SearchFlags);
    } else {
      auto round = [&] {
        return back ? FindIn(pattern, SearchFlags, wrapped ? origin : 0, edge)
                    : FindIn(pattern, SearchFlags, edge, wrapped ? origin : TextLength);
      };
      found = round();
      if (!found && (SearchFlags & efWrapAround) && !wrapped) {
        wrapped = true;
        edge = back ? TextLength : 0;
        found = round();
      }
    }
    if (!found) {
      if (!all) Ask(edSearchFailed, nullptr);
    } else if (SearchFlags & efDoReplace) {
      result = cmYes;
      // A match whatever its case may be longer or shorter in bytes than the text typed.
      const uint32_t len = SelectionEnd - SelectionStart;
      if (SearchFlags & efPromptOnReplace) {
        Point c = MakeGlobal(cursor);
        result = Ask(edReplacePrompt, &c);
      }
      if (result == cmYes) {
        uint32_t at = SelectionStart;
        Lock();
        InsertText(replacement, false);
        TrackCursor(false);
        Unlock();
        // What went in is never searched again; going on past it, or before it backwards.
        int64_t grown = static_cast<int64_t>(replacement.size()) - len;
        if (back != wrapped) origin = static_cast<uint32_t>(origin + grown);  // it went in before the origin
        edge = back ? at : CursorOffset;
      } else {
        edge = back ? SelectionStart + len - 1 : CursorOffset;
      }
    }
  } while (result != cmCancel && (SearchFlags & efReplaceAll));
  if (all) EndUndoGroup();
  if (batch) Unlock();
}

void TextEditor::Find() {
  FindRecord r{FindText, SearchFlags};
  if (Ask(edFind, &r) != cmCancel) {
    FindText = r.find.substr(0, kMaxSearchText);
    SearchFlags = static_cast<uint16_t>(r.options & ~efDoReplace);
    DoSearchReplace();
  }
}

void TextEditor::Replace() {
  ReplaceRecord r{FindText, ReplaceText, SearchFlags};
  if (Ask(edReplace, &r) != cmCancel) {
    FindText = r.find.substr(0, kMaxSearchText);
    ReplaceText = r.replace.substr(0, kMaxSearchText);
    SearchFlags = static_cast<uint16_t>(r.options | efDoReplace);
    DoSearchReplace();
  }
}

// ---- scrolling and updates ----

void TextEditor::ScrollTo(int column, int line) {
  column = std::max(0, std::min(column, WidthLimit - size.x));
  line = std::max(0, std::min(line, LineCount - size.y));
  if (column != ScrollColumn || line != ScrollLine) {
    ScrollColumn = static_cast<int32_t>(column);
    ScrollLine = static_cast<int32_t>(line);
    Update(4);
  }
}

void TextEditor::TrackCursor(bool center) {
  if (center)
    ScrollTo(CursorColumn - size.x + 1, CursorLine - size.y / 2);
  else
    ScrollTo(std::max<int>(CursorColumn - size.x + 1, std::min(ScrollColumn, CursorColumn)),
             std::max<int>(CursorLine - size.y + 1, std::min(ScrollLine, CursorLine)));
}

void TextEditor::ChangeBounds(const Rect& bounds) {
  View::ChangeBounds(bounds);
  ScrollColumn = static_cast<int32_t>(std::max(0, std::min<int>(ScrollColumn, WidthLimit - size.x)));
  ScrollLine = static_cast<int32_t>(std::max(0, std::min<int>(ScrollLine, LineCount - size.y)));
  Update(4);
}

void TextEditor::Update(uint8_t bits) {
  PendingUpdate |= bits;
  if (LockDepth == 0) DoUpdate();
}

void TextEditor::Unlock() {
  if (LockDepth > 0 && --LockDepth == 0) DoUpdate();
}

void TextEditor::DoUpdate() {
  if (PendingUpdate == 0) return;
  uint8_t bits = PendingUpdate;
  PendingUpdate = 0;
  SetCursor(CursorColumn - ScrollColumn, CursorLine - ScrollLine);
  if (bits & 4)
    DrawView();
  else if (bits & 2)
    DrawLines(CursorLine - ScrollLine, 1, LineStart(CursorOffset));
  if (HScrollBar) HScrollBar->SetParams(ScrollColumn, 0, WidthLimit - size.x, size.x / 2, 1);
  if (VScrollBar) VScrollBar->SetParams(ScrollLine, 0, LineCount - size.y, size.y - 1, 1);
  if (Indicator) Indicator->SetValue({CursorColumn, CursorLine}, Modified);
  if (GetState(sfActive)) UpdateCommands();
}

void TextEditor::SetCmdState(uint16_t command, bool enable) {
  if (App()) App()->SetCommand(command, enable && GetState(sfActive));
}

void TextEditor::UpdateCommands() {
  SetCmdState(cmUndo, UndoDeletedCount != 0 || UndoInsertedCount != 0);
  SetCmdState(cmUndoStep, CanUndoStep());
  SetCmdState(cmRedo, CanRedoStep());
  SetCmdState(cmGoToLine, true);
  if (!IsClipboard()) {
    SetCmdState(cmCut, HasSelection());
    SetCmdState(cmCopy, HasSelection());
    SetCmdState(cmPaste, Clipboard && Clipboard->HasSelection());
  }
  SetCmdState(cmClear, HasSelection());
  SetCmdState(cmFind, true);
  SetCmdState(cmReplace, true);
  SetCmdState(cmSearchAgain, true);
}

void TextEditor::SetState(uint16_t flag, bool on) {
  View::SetState(flag, on);
  if (flag & sfActive) {
    for (View* v : {static_cast<View*>(HScrollBar), static_cast<View*>(VScrollBar), static_cast<View*>(Indicator)})
      if (v) on ? v->Show() : v->Hide();
    UpdateCommands();
  }
}

// ---- drawing ----

void TextEditor::Draw() {
  if (CachedLine != ScrollLine) {
    CachedLineOffset = LineStartOf(ScrollLine);
    CachedLine = ScrollLine;
  }
  DrawLines(0, size.y, CachedLineOffset);
}

void TextEditor::DrawLines(int y, int count, uint32_t p) {
  uint8_t normal = Color(6), selected = Color(7);
  std::vector<plat::Cell> cells(static_cast<size_t>(std::max(size.x, 0)));
  const int left = ScrollColumn, right = ScrollColumn + size.x;
  for (int row = y; row < y + count; ++row) {
    std::fill(cells.begin(), cells.end(), plat::Cell{' ', normal});
    int col = 0;
    uint32_t q = p;
    while (col < right && q < TextLength && !AtLineBreak(q)) {
      uint8_t attr = (q >= SelectionStart && q < SelectionEnd) ? selected : normal;
      uint32_t next;
      int ncol;
      Glyph g{0, ' ', 1};
      if (BufChar(q) == TAB) {
        next = q + 1;
        ncol = (col | 7) + 1;
      } else {
        next = CharUnit(q, g);
        ncol = col + g.width;
      }
      for (int c = std::max(col, left); c < std::min(ncol, right); ++c) cells[c - left] = plat::Cell{' ', attr};
      if (BufChar(q) != TAB && col >= left && ncol <= right) {
        plat::Cell& cell = cells[col - left];
        if (g.cp == 0) {
          cell.ch = g.byte;
        } else {
          cell.uc = g.cp;
          int b = plat::UnicodeToCp437(g.cp);
          cell.ch = static_cast<uint8_t>(b < 0 ? '?' : b);
          if (g.width == 2) {
            cell.wide = plat::Cell::kWideLeft;
            cells[col - left + 1].wide = plat::Cell::kWideRight;
          }
        }
        if (next - q > 1) DrawMarks(cell, q, next);
      }
      col = ncol;
      q = next;
    }
    WriteCells(0, row, cells.data(), size.x);
    p = NextLine(q);
  }
}

void TextEditor::DrawMarks(plat::Cell& cell, uint32_t p, uint32_t end) const {
  if (!Utf8) return;
  char32_t base;
  uint32_t q = p + (BufChar(p) < 0x80 ? 1 : DecodeAt(p, base));
  for (int k = 0; q < end && k < plat::Cell::kMaxMarks; ++k) {
    char32_t mark;
    uint32_t len = DecodeAt(q, mark);
    if (len == 0) break;
    cell.marks[k] = mark;
    q += len;
  }
  if (cell.marks[0] && !cell.uc) cell.uc = cell.ch;  // an ASCII letter carrying marks
}

// ---- events ----

void TextEditor::ConvertEvent(Event& e) {
  if (e.what != evKeyDown) return;
  if (e.pasted) {
    KeyPrefix = 0;
    return;
  }
  uint8_t shift = plat::M().keyboard.ShiftState() | e.shift;
  uint8_t scan = e.ScanCode();
  if ((shift & 0x03) && scan >= 0x47 && scan <= 0x51) e.keyCode &= 0xFF00;
  uint16_t key = e.keyCode;
  if (KeyPrefix != 0) {
    uint8_t lo = key & 0xFF;
    if (lo >= 1 && lo <= 26) lo = static_cast<uint8_t>(lo + 0x40);
    else if (lo >= 'a' && lo <= 'z') lo = static_cast<uint8_t>(lo - 32);
    key = static_cast<uint16_t>((key & 0xFF00) | lo);
  }
  int cmd = KeyPrefix == 1   ? ScanKeyMap(kQuickKeys, std::size(kQuickKeys), key)
            : KeyPrefix == 2 ? ScanKeyMap(kBlockKeys, std::size(kBlockKeys), key)
                             : ScanKeyMap(kPlainKeys, std::size(kPlainKeys), key);
  if (cmd < 0 && KeyPrefix == 0) cmd = ScanKeyMap(kAddedKeys, std::size(kAddedKeys), key);
  KeyPrefix = 0;
  if (cmd < 0) return;
  if ((cmd & 0xFF00) == 0xFF00) {
    KeyPrefix = static_cast<uint16_t>(cmd & 0xFF);
    e.Clear();
  } else {
    e.what = evCommand;
    e.command = static_cast<uint16_t>(cmd);
    e.info = nullptr;
  }
}

int TextEditor::SelectMode() const {
  return (SelectingByKeys || (plat::M().keyboard.ShiftState() & 0x03)) ? 1 : 0;
}

bool TextEditor::RunEditorCommand(uint16_t cmd) {
  int mode = SelectMode();
  switch (cmd) {
    case cmCursorLeft: MoveCursor(PrevChar(CursorOffset), mode); break;
    case cmCursorRight: MoveCursor(NextChar(CursorOffset), mode); break;
    case cmWordPrev: MoveCursor(PrevWord(CursorOffset), mode); break;
    case cmWordNext: MoveCursor(NextWord(CursorOffset), mode); break;
    case cmToLineStart: MoveCursor(LineStart(CursorOffset), mode); break;
    case cmToLineEnd: MoveCursor(LineEnd(CursorOffset), mode); break;
    case cmLineUp: MoveCursor(LineMove(CursorOffset, -1), mode); break;
    case cmLineDown: MoveCursor(LineMove(CursorOffset, 1), mode); break;
    case cmPageUp: MoveCursor(LineMove(CursorOffset, -(size.y - 1)), mode); break;
    case cmPageDown: MoveCursor(LineMove(CursorOffset, size.y - 1), mode); break;
    case cmToTextStart: MoveCursor(0, mode); break;
    case cmToTextEnd: MoveCursor(TextLength, mode); break;
    case cmBreakLine: BreakLine(); break;
    case cmDeleteBack: DeleteRange(PrevChar(CursorOffset), CursorOffset, true); break;
    case cmDeleteForward: DeleteRange(CursorOffset, NextChar(CursorOffset), true); break;
    case cmDeleteWord: DeleteRange(CursorOffset, NextWord(CursorOffset), false); break;
    case cmDeleteToLineStart: DeleteRange(LineStart(CursorOffset), CursorOffset, false); break;
    case cmDeleteToLineEnd: DeleteRange(CursorOffset, LineEnd(CursorOffset), false); break;
    case cmDeleteLine: DeleteRange(LineStart(CursorOffset), NextLine(CursorOffset), false); break;
    case cmToggleOverwrite:
      OverwriteMode = !OverwriteMode;
      SetState(sfCursorIns, OverwriteMode);
      break;
    case cmBeginSelect:
      SetSelection(CursorOffset, CursorOffset, false);
      SelectingByKeys = true;
      break;
    case cmHideSelection:
      SelectingByKeys = false;
      SetSelection(CursorOffset, CursorOffset, false);
      break;
    case cmToggleAutoIndent: AutoIndent = !AutoIndent; break;
    case cmCut: ClipCut(); break;
    case cmCopy: ClipCopy(); break;
    case cmPaste: ClipPaste(); break;
    case cmUndo: Undo(); break;
    case cmUndoStep: UndoStep(); break;
    case cmRedo: RedoStep(); break;
    case cmClear: DeleteSelect(); break;
    default: return false;
  }
  return true;
}

void TextEditor::MouseSelect(Event& e) {
  int mode = SelectMode() | (e.doubleClick ? 2 : 0);
  Event ev = e;
  for (;;) {
    Lock();
    Point p = MakeLocal(ev.where);
    if (ev.what == evMouseAuto) {
      int dx = p.x < 0 ? -1 : p.x >= size.x ? 1 : 0, dy = p.y < 0 ? -1 : p.y >= size.y ? 1 : 0;
      if (dx || dy) ScrollTo(ScrollColumn + dx, ScrollLine + dy);
    }
    int x = std::clamp(p.x, 0, size.x - 1), y = std::clamp(p.y, 0, size.y - 1);
    MoveCursor(CharPtr(LineStartOf(ScrollLine + y), x + ScrollColumn), mode);
    mode |= 1;
    Unlock();
    if (!App()) break;
    do App()->GetEvent(ev);
    while (!App()->Aborted() && !(ev.what & (evMouseUp | evMouseMove | evMouseAuto)));
    if (App()->Aborted() || ev.what == evMouseUp) break;
  }
  e.Clear();
}

void TextEditor::HandleEvent(Event& e) {
  View::HandleEvent(e);
  ConvertEvent(e);
  bool center = !CursorVisible();
  switch (e.what) {
    case evMouseDown:
      MouseSelect(e);
      return;
    case evMouseWheel:
      // As the scroll bar would, three lines a notch; the cursor stays where it is.
      ScrollTo(ScrollColumn, ScrollLine + 3 * e.wheel);
      break;
    case evKeyDown: {
      if (e.pasted) {
        Lock();
        InsertPaste(e);
        TrackCursor(center);
        Unlock();
        break;
      }
      uint8_t ch = e.CharCode();
      if (ch != TAB && ch < 32) return;
      // The character typed; a key word alone (tests, other programs) is a CP437 byte.
      char32_t typed = e.text ? e.text : ch < 0x80 ? ch : plat::Cp437ToUnicode(ch);
      Lock();
      bool typedOk = TypeChar(typed);
      TrackCursor(center);
      Unlock();
      if (!typedOk) plat::M().sound.Play(800, 50);
      break;
    }
    case evCommand:
      if (e.command == cmFind) Find();
      else if (e.command == cmReplace) Replace();
      else if (e.command == cmSearchAgain) DoSearchReplace();
      else if (e.command == cmGoToLine) AskGoToLine();
      else {
        Lock();
        bool known = RunEditorCommand(e.command);
        if (known) TrackCursor(center);
        Unlock();
        if (!known) return;
      }
      break;
    case evBroadcast:
      if (e.command == cmScrollBarChanged && e.info && (e.info == HScrollBar || e.info == VScrollBar)) {
        int col = HScrollBar ? HScrollBar->value : ScrollColumn, line = VScrollBar ? VScrollBar->value : ScrollLine;
        if (col != ScrollColumn || line != ScrollLine) {
          ScrollColumn = static_cast<int32_t>(col);
          ScrollLine = static_cast<int32_t>(line);
          Update(4);
        }
        break;
      }
      return;
    default:
      return;
  }
  e.Clear();
}

}  // namespace peltro
