// The editing core: one text in a gap buffer, edited with WordStar-style and
// PC cursor keys, with a one-level undo run (and, beyond it, a history of
// steps to undo and redo), selection, clipboard exchange, search and replace,
// line and column tracking and drawing.
#pragma once
#include <algorithm>
#include <deque>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "peltro/commands.h"
#include "peltro/framework/views.h"
#include "peltro/framework/window.h"
#include "platform/screen.h"

namespace peltro {

class PositionIndicator;

// A text is as large as memory allows; offsets are 32-bit.
constexpr uint32_t kMaxTextLength = 0xFFFF0000u;
constexpr int kMaxSearchText = 80;

// SearchFlags bits.
enum : uint16_t {
  efCaseSensitive = 0x0001, efWholeWordsOnly = 0x0002, efPromptOnReplace = 0x0004, efReplaceAll = 0x0008,
  efDoReplace = 0x0010, efBackupFiles = 0x0100,
  // Beyond the PC's: search from the cursor towards the text's start, and go on from the other end.
  efBackwards = 0x0020, efWrapAround = 0x0040,
};

// What the editor asks of its dialog hook.
enum EditorDialogCode : int {
  edOutOfMemory = 0, edReadError, edWriteError, edCreateError, edSaveModify, edSaveUntitled, edSaveAs,
  edFind, edSearchFailed, edReplace, edReplacePrompt,
  // Beyond the PC's: a file opened that may not be written, a Save As onto a file that exists.
  edReadOnly, edOverwrite,
  // The Go to line dialog (info: std::string* "LINE" or "LINE,COLUMN"), and its answer not a number.
  edGoToLine, edBadLineNumber,
  // A name that is no regular file (Info: the sentence that says what it is); a file changed on disk since it
  // was read, before a save over it and when its window is activated again (Info: the file name).
  edNotAFile = 20, edDiskChangedSave, edDiskChangedReload,
};

struct FindRecord {
  std::string find;
  uint16_t options = 0;
};
struct ReplaceRecord {
  std::string find, replace;
  uint16_t options = 0;
};

// (code, info) -> command. Info: std::string* file name (codes 1-4, 6, 11, 12), or line (13),
// FindRecord* (7), ReplaceRecord* (9), Point* cursor on the screen (10).
using EditorDialogFn = std::function<uint16_t(int code, void* info)>;

class TextEditor;

// The editor state shared by every editor of the program.
extern TextEditor* Clipboard;
extern std::string FindText, ReplaceText;
extern uint16_t SearchFlags;
extern EditorDialogFn EditorDialogHook;
// Puts all of the shared state back as it is at start-up.
void ResetEditorState();

class TextEditor : public View {
 public:
  // A plain editor with its buffer on the heap.
  TextEditor(const Rect& bounds, ScrollBar* h, ScrollBar* v, PositionIndicator* ind, uint16_t bufSize);
  ~TextEditor() override;

  void Draw() override;
  void HandleEvent(Event& e) override;
  void SetState(uint16_t flag, bool on) override;
  void ChangeBounds(const Rect& bounds) override;
  bool Valid(uint16_t command) override { return isValid; }

  virtual void ConvertEvent(Event& e);
  virtual void DoneBuffer();
  virtual void InitBuffer();
  virtual bool InsertFrom(TextEditor* other);
  virtual bool SetBufSize(uint32_t newSize);
  virtual void UpdateCommands();

  // The n text bytes must already lie at the end of the storage. Their kind
  // is taken from them: UTF-8 when they are well-formed UTF-8 (plain ASCII
  // included), else CP437 bytes; new lines end as most of their lines do.
  void SetTextLength(uint32_t n);
  uint8_t BufChar(uint32_t p) const { return Storage[BufPtr(p)]; }
  uint32_t BufPtr(uint32_t p) const { return p < CursorOffset ? p : p + GapLength; }
  bool HasSelection() const { return SelectionStart != SelectionEnd; }
  bool IsClipboard() const { return Clipboard == this; }
  bool CursorVisible() const { return ScrollLine <= CursorLine && CursorLine < ScrollLine + size.y; }
  bool InsertText(const uint8_t* bytes, uint32_t count, bool select);
  bool InsertText(std::string_view s, bool select) {
    return InsertText(reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint32_t>(s.size()), select);
  }
  bool DeleteSelect() { return InsertText(nullptr, 0, false); }
  // Replaces the selection by length bytes (which must not lie in this editor's storage).
  bool InsertBuffer(const uint8_t* src, uint32_t length, bool allowUndo, bool select);
  void SetSelection(uint32_t start, uint32_t end, bool cursorAtStart);
  void MoveCursor(uint32_t p, int selectMode);
  void ScrollTo(int column, int line);
  void TrackCursor(bool center);
  void Lock() { ++LockDepth; }
  void Unlock();
  void Update(uint8_t bits);
  bool Search(const std::string& text, uint16_t flags);
  void DoSearchReplace();
  void Find();
  void Replace();
  void Undo();
  // Beyond the one undo run: every change is kept in steps (a step is what
  // one undo run changes, or a whole Replace All), undone and redone one by one.
  void UndoStep();
  void RedoStep();
  bool CanUndoStep() const { return !undoSteps_.empty(); }
  bool CanRedoStep() const { return !redoSteps_.empty(); }
  size_t UndoSteps() const { return undoSteps_.size(); }
  // Edits between these are one step.
  void BeginUndoGroup();
  void EndUndoGroup();
  // Puts the cursor at the start of a line (1-based) and column, each clamped to the text.
  void GoToLine(int32_t line, int32_t column);
  void SetCmdState(uint16_t command, bool enable);
  // The text as one string (tests and saving use it).
  std::string Text() const;
  std::string Selected() const;

  // Navigation; everything stops at 0 and at TextLength.
  uint32_t NextChar(uint32_t p) const;
  uint32_t PrevChar(uint32_t p) const;
  uint32_t LineStart(uint32_t p) const;
  uint32_t LineEnd(uint32_t p) const;
  uint32_t NextLine(uint32_t p) const { return NextChar(LineEnd(p)); }
  uint32_t PrevLine(uint32_t p) const { return LineStart(PrevChar(p)); }
  uint32_t NextWord(uint32_t p) const;
  uint32_t PrevWord(uint32_t p) const;
  bool AtLineBreak(uint32_t p) const {
    uint8_t c = BufChar(p);
    return c == 13 || c == 10;
  }
  // From the line index: the line p is on (0-based), and where a line starts
  // (a line past the last: the last one's start).
  int32_t LineOf(uint32_t p) const;
  uint32_t LineStartOf(int32_t line) const;
  int CharPos(uint32_t lineStart, uint32_t p) const;
  uint32_t CharPtr(uint32_t lineStart, int column) const;
  uint32_t LineMove(uint32_t p, int n) const;

  ScrollBar* HScrollBar;
  ScrollBar* VScrollBar;
  PositionIndicator* Indicator;
  uint8_t* Storage = nullptr;
  uint32_t StorageSize = 0, TextLength = 0, GapLength = 0;
  uint32_t SelectionStart = 0, SelectionEnd = 0, CursorOffset = 0;
  int32_t CursorColumn = 0, CursorLine = 0, ScrollColumn = 0, ScrollLine = 0;
  // WidthLimit is at least 256 and grows with the widest line seen.
  int32_t WidthLimit = 256, LineCount = 1;
  int32_t CachedLine = 0;
  uint32_t CachedLineOffset = 0;
  uint32_t UndoDeletedCount = 0, UndoInsertedCount = 0;
  // The text's kind: UTF-8 characters or CP437 bytes, and what Enter writes.
  bool Utf8 = true;
  std::string NewLine = "\n";
  bool isValid = false;
  bool UndoEnabled = true, Modified = false, SelectingByKeys = false, OverwriteMode = false, AutoIndent = false;
  uint8_t LockDepth = 0, PendingUpdate = 0;
  uint16_t KeyPrefix = 0;

 protected:
  struct DeferInit {};
  // For derived editors: their constructor calls Init once their own buffer operations exist.
  TextEditor(DeferInit, const Rect& bounds, ScrollBar* h, ScrollBar* v, PositionIndicator* ind);
  void Init(uint16_t bufSize);
  // Moves the bytes after the gap, with the undo stash, to the end of a storage of newSize bytes.
  void MoveUpperPart(uint32_t newSize);
  uint16_t Ask(int code, void* info) const { return EditorDialogHook ? EditorDialogHook(code, info) : uint16_t{11}; }

 private:
  void DoUpdate();
  void DrawLines(int y, int count, uint32_t lineOffset);
  // The combining marks of the character at [p, end) on its cell.
  void DrawMarks(plat::Cell& cell, uint32_t p, uint32_t end) const;
  void DeleteRange(uint32_t from, uint32_t to, bool takeSelection);
  void BreakLine();
  // False when the text cannot hold the character (a CP437 text and a character it lacks).
  bool TypeChar(char32_t ch);
  void InsertPaste(const Event& first);
  bool ClipCopy();
  void ClipCut();
  void ClipPaste();
  void MouseSelect(Event& e);
  bool RunEditorCommand(uint16_t cmd);
  int SelectMode() const;
  // Line breaks starting in [from, to): a CR, or an LF that no CR precedes.
  uint32_t CountLines(uint32_t from, uint32_t to) const;
  // Where the line after the nth break from p starts (the text's end when there are fewer).
  uint32_t AfterLineBreaks(uint32_t p, uint32_t n) const;
  // The line index: marks of (offset, line breaks before it) about every
  // kLineMarkStep bytes, so that finding a line far away counts from the
  // nearest mark instead of walking the text. An edit of [from, oldEnd), now
  // ending at newEnd, drops the marks it touched and moves those after it.
  struct LineMark {
    uint32_t offset;
    int32_t lines;
  };
  static constexpr uint32_t kLineMarkStep = 16384;
  void MoveLineMarks(uint32_t from, uint32_t oldEnd, uint32_t newEnd, int32_t lineDelta);
  // Marks every kLineMarkStep bytes between two marks (or the text's ends) too far apart.
  void FillLineMarks(size_t index);
  std::vector<LineMark> lineMarks_;
  // One character from p (a UTF-8 sequence with the zero-width marks after
  // it, or one byte): where the next begins, what it shows and its width.
  struct Glyph {
    char32_t cp;    // 0: the CP437 byte
    uint8_t byte;
    int width;
  };
  uint32_t CharUnit(uint32_t p, Glyph& g) const;
  // The length of the well-formed UTF-8 sequence at p (0: none), and its code point.
  uint32_t DecodeAt(uint32_t p, char32_t& cp) const;
  uint32_t StartOfCharBefore(uint32_t p) const;
  // Searching: the text kept as the editor's bytes (matched as they are), or as
  // case-folded characters (matched whatever their case).
  struct SearchPattern {
    std::string text;
    std::u32string folded;
    bool exact;
  };
  // The pattern for a search text the dialogs hold (its text "" when none can match).
  SearchPattern PatternFor(const std::string& typed, uint16_t flags) const;
  // Where a match of the pattern at p ends (0: none there).
  uint32_t MatchAt(uint32_t p, const SearchPattern& pattern) const;
  // The first occurrence lying wholly in [lo, hi), the last one backwards, selected; false when none.
  bool FindIn(const SearchPattern& pattern, uint16_t flags, uint32_t lo, uint32_t hi);
  // The character at p as Unicode (a byte that starts none: kStrayByte + the byte), and where the next begins.
  char32_t CharAt(uint32_t p, uint32_t& next) const;
  static std::u32string FoldedChars(std::string_view utf8);
  static constexpr char32_t kStrayByte = 0xDC00;  // lone surrogates: no character matches them
  void NoteColumn() { WidthLimit = std::max(WidthLimit, CursorColumn + 1); }
  // Bytes of another editor's text as this one keeps them.
  std::string ConvertFrom(const std::string& bytes, bool fromUtf8) const;
  std::vector<uint8_t> heapStorage_;

  // One change: at pos, removed was replaced by inserted.
  struct HistoryEdit {
    uint32_t pos;
    std::string removed, inserted;
  };
  struct SelectionState {
    uint32_t start, end;
    bool cursorAtStart;
  };
  struct HistoryStep {
    std::vector<HistoryEdit> edits;
    SelectionState before, after;
    size_t bytes = 0;
  };
  // The oldest steps go once the kept text passes this.
  static constexpr size_t kHistoryBytes = size_t{64} << 20;
  SelectionState CurrentSelection() const {
    return {SelectionStart, SelectionEnd, CursorOffset == SelectionStart && SelectionStart != SelectionEnd};
  }
  void RecordEdit(uint32_t start, uint32_t end, const uint8_t* src, uint32_t length);
  bool ReplayStep(const HistoryStep& step, bool undo);
  void ClearHistory();
  std::deque<HistoryStep> undoSteps_, redoSteps_;
  size_t historyBytes_ = 0;
  bool stepOpen_ = false;  // the next edit joins the last step: the cursor has not moved since
  int groupDepth_ = 0;
  bool groupStarted_ = false;
  bool replaying_ = false;
  // Asks for a line (and column) and goes there.
  void AskGoToLine();
};

}  // namespace peltro
