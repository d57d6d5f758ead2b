// The toolkit's pull-down menu bar: a framed bar of items, each of which may
// open a framed box of items, which may open boxes of their own. Every item
// has a text, the position of its selection letter, a number and a help
// text. The cursor keys move, Enter or the selection letter opens a box or
// chooses an item, Esc closes a box (on the bar it leaves the menu); a click
// of the left button on an item acts as Enter on it, the right button leaves.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mordax/ui/text_window.h"

struct MenuBox;

struct MenuItem {
  std::string text;
  int letter = 1;  // position of the selection letter in the text, from 1
  int number = 0;
  std::string help;
  int pos = 1;     // on the bar: column within the bar; in a box: row within it
  std::unique_ptr<MenuBox> sub;
  uint8_t Letter() const;
};

struct MenuBox {
  TextRect inner;  // the item area; the frame lies around it
  std::deque<MenuItem> items;
  // The item (from 0) a box of choices opens on: the one in force. The first when unset.
  std::function<size_t()> open_on;
};

struct MenuColors {
  uint8_t frame = 0x1F, text = 0x1F, letter = 0x1E, highlight = 0x71;
};

constexpr int kMenuBadBox = 8;  // a box that does not fit on the screen

class MenuBar {
 public:
  // The bar's item area: one row from column left to column right.
  MenuBar(int left, int row, int right, std::string header, const MenuColors& colors = {});
  MenuItem& AddBarItem(std::string text, int column, int letter, int number, std::string help = {});
  // A box under an item (screen corners of its item area).
  MenuBox& AddBox(MenuItem& parent, int left, int top, int right, int bottom);
  MenuItem& AddItem(MenuBox& box, std::string text, int row, int letter, int number, std::string help = {});
  // Called with the highlighted item whenever the highlight moves to another.
  void SetHighlightHook(std::function<void(const MenuItem&)> hook) { on_highlight_ = std::move(hook); }
  void EnableMouse(bool on) { mouse_ = on; }
  // 0, or kMenuBadBox when a box or item lies off the screen.
  int Check() const;
  // Highlights the item numbered open_on (opening the boxes that lead to it)
  // and runs until an item is chosen (true, its number in chosen) or the
  // menu is left (false). The screen under the menu comes back.
  bool Run(int open_on, int& chosen);

 private:
  struct Level {
    MenuBox* box;
    size_t index;
    plat::SavedRect saved;  // under the box's frame (not for the bar)
  };
  bool FindPath(MenuBox& box, int number, std::vector<size_t>& path);
  void OpenBox(MenuBox* box, size_t index);
  void CloseTop();
  void DrawBox(const Level& level);
  void DrawItem(const MenuBox& box, size_t i, bool highlighted);
  TextRect ItemRect(const MenuBox& box, size_t i) const;
  // Enter on the highlighted item: true when it was chosen.
  bool Activate();
  void MoveBar(int step);
  bool HandleClick(int col, int row);

  MenuBox bar_;
  std::string header_;
  MenuColors colors_;
  std::function<void(const MenuItem&)> on_highlight_;
  bool mouse_ = false;
  std::vector<Level> levels_;
  const MenuItem* last_highlight_ = nullptr;
};
