// Framed windows, scroll bars and the desktop that holds the windows.
#pragma once
#include <array>
#include <string>

#include "peltro/framework/views.h"

namespace peltro {

// Window flags.
enum : uint8_t { wfMove = 1, wfGrow = 2, wfClose = 4, wfZoom = 8 };
constexpr int wnNoNumber = 0;

// Palette entries of a window: 1 frame passive, 2 frame active, 3 frame icons
// (and dragging), 4 scroll bar page, 5 scroll bar controls, 6 text, 7 selected
// text, then the dialog controls (see dialogs.h).
enum PaletteKind { wpBlueWindow, wpCyanWindow, wpGrayDialog };

class Window : public Group {
 public:
  Window(const Rect& bounds, std::string title, int number);

  void Draw() override;
  void HandleEvent(Event& e) override;
  void SetState(uint16_t flag, bool on) override;
  uint8_t Color(int index) const override;

  virtual std::string GetTitle(int maxSize) const;
  // Closes the window when it agrees; a window may refuse.
  virtual void Close();
  void Zoom();
  // Drags the window with the mouse (grow: by its lower-right corner) or, with
  // no event, by the keyboard: arrows move, Shift-arrows size, Enter ends, Esc undoes.
  void DragView(Event* e, bool grow);
  Point MinSize() const { return {16, 6}; }

  std::string title;
  int number;
  uint8_t flags = wfMove | wfGrow | wfClose | wfZoom;
  PaletteKind palette = wpBlueWindow;
  Rect zoomRect;

 protected:
  void DrawFrame();
};

class ScrollBar : public View {
 public:
  explicit ScrollBar(const Rect& bounds);
  void Draw() override;
  void HandleEvent(Event& e) override;
  void SetParams(int value, int min, int max, int pageStep, int arrowStep);
  void SetValue(int v) { SetParams(v, minVal, maxVal, pgStep, arStep); }
  void SetRange(int min, int max) { SetParams(value, min, max, pgStep, arStep); }
  bool Vertical() const { return size.x == 1; }

  int value = 0, minVal = 0, maxVal = 0, pgStep = 1, arStep = 1;

 private:
  int TrackLength() const { return (Vertical() ? size.y : size.x) - 2; }
  int ThumbPos() const;
  // Which part a cell along the bar is: arrow back, page back, thumb, page on, arrow on.
  int PartAt(int pos) const;
};

class Desktop : public Group {
 public:
  explicit Desktop(const Rect& bounds);
  void Draw() override;
  // A new size (the terminal's changed): windows that filled the desktop fill
  // it again; the others keep their place as far as it lies inside.
  void ChangeBounds(const Rect& bounds) override;
  void HandleEvent(Event& e) override;
  // Arrange the visible tileable windows over the rectangle.
  void Tile(const Rect& r);
  void Cascade(const Rect& r);
};

}  // namespace peltro
