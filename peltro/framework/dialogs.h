// Modal dialogs and their controls: input lines, labels, history lists,
// check boxes, buttons, list boxes and static text; and message boxes.
#pragma once
#include <string>
#include <vector>

#include "peltro/framework/window.h"

namespace peltro {

class Button;

// Colours of the gray dialog palette (after the eight window entries).
enum : int {
  clStatic = 6, clLabel = 7, clLabelLit = 8, clLabelHot = 9, clButton = 10, clButtonDefault = 11,
  clButtonFocused = 12, clButtonDisabled = 13, clButtonHot = 14, clShadow = 15, clCluster = 16,
  clClusterFocused = 17, clClusterHot = 18, clInput = 19, clInputSelected = 20, clInputArrows = 21,
  clHistoryArrow = 22, clHistorySides = 23, clList = 24, clListFocused = 25, clListSelected = 26,
  clListDivider = 27, clInfoPane = 28,
};

class Dialog : public Window {
 public:
  Dialog(const Rect& bounds, std::string title);
  void HandleEvent(Event& e) override;
  void EndModal(uint16_t command) override;
  // The controls that carry data, in insertion order.
  virtual void SetDataRecord(const DataRecord& r);
  virtual DataRecord GetDataRecord() const;
  // The button that Enter presses.
  virtual Button* DefaultButton();
};

class InputLine : public View {
 public:
  InputLine(const Rect& bounds, int maxLen);
  void Draw() override;
  void HandleEvent(Event& e) override;
  void SetState(uint16_t flag, bool on) override;
  bool CarriesData() const override { return true; }
  void SetData(const DataField& d) override;
  DataField GetData() const override { return data; }
  void SetText(std::string s);
  void SelectAll(bool on);

  std::string data;
  int maxLen;
  int curPos = 0, firstPos = 0, selStart = 0, selEnd = 0;

 private:
  void DeleteSelection();
  void MakeCursorShow();
};

class Label : public View {
 public:
  Label(const Rect& bounds, std::string text, View* link);
  void Draw() override;
  void HandleEvent(Event& e) override;
  std::string text;
  View* link;
};

class StaticText : public View {
 public:
  // A line that starts with '\x03' is centred.
  StaticText(const Rect& bounds, std::string text);
  void Draw() override;
  std::string text;
};

class Button : public View {
 public:
  Button(const Rect& bounds, std::string title, uint16_t command, bool isDefault);
  void Draw() override;
  void HandleEvent(Event& e) override;
  void Press();
  std::string title;
  uint16_t command;
  bool isDefault;
};

class CheckBoxes : public View {
 public:
  CheckBoxes(const Rect& bounds, std::vector<std::string> items);
  void Draw() override;
  void HandleEvent(Event& e) override;
  bool CarriesData() const override { return true; }
  // The whole word is kept; only the items' bits change.
  void SetData(const DataField& d) override;
  DataField GetData() const override { return value; }
  void Press(int item);
  std::vector<std::string> items;
  uint16_t value = 0;
  int sel = 0;
};

class ListViewer : public View {
 public:
  ListViewer(const Rect& bounds, int numCols, ScrollBar* hScroll, ScrollBar* vScroll);
  void Draw() override;
  void HandleEvent(Event& e) override;
  void SetState(uint16_t flag, bool on) override;
  virtual std::string GetText(int item) const = 0;
  virtual void FocusItem(int item);
  // Enter, or a double click, on an item.
  virtual void SelectItem(int item);
  void SetRange(int n);

  int numCols, range = 0, topItem = 0, focused = 0;
  ScrollBar* hScrollBar;
  ScrollBar* vScrollBar;
};

class ListBox : public ListViewer {
 public:
  ListBox(const Rect& bounds, int numCols, ScrollBar* scroll);
  std::string GetText(int item) const override;
  void NewList(std::vector<std::string> list);
  std::vector<std::string> items;
};

// History lists, kept by number for the whole run.
void HistoryAdd(int id, const std::string& s);
const std::vector<std::string>& HistoryList(int id);  // oldest first

class History : public View {
 public:
  History(const Rect& bounds, InputLine* link, int historyId);
  void Draw() override;
  void HandleEvent(Event& e) override;
  InputLine* link;
  int historyId;

 private:
  void Open();
};

// Message-box options: kind in the two low bits, buttons in the high byte.
enum : uint16_t {
  mfWarning = 0, mfError = 1, mfInformation = 2, mfConfirmation = 3,
  mfYesButton = 0x0100, mfNoButton = 0x0200, mfOKButton = 0x0400, mfCancelButton = 0x0800,
  mfYesNoCancel = mfYesButton | mfNoButton | mfCancelButton, mfOKCancel = mfOKButton | mfCancelButton,
};

// The text's first "%s" becomes arg. The box is 40 by 9 and centred unless a
// rectangle (desktop coordinates) is given. Returns the pressed button's command.
uint16_t MessageBox(const std::string& text, const std::string& arg, uint16_t options);
uint16_t MessageBoxRect(const Rect& r, const std::string& text, const std::string& arg, uint16_t options);

}  // namespace peltro
