// The menu bar with its pull-down menus, and the status line.
#pragma once
#include <string>
#include <vector>

#include "peltro/framework/views.h"

namespace peltro {

struct MenuItem {
  std::string name;     // hot letter between tildes; empty for a separator
  std::string keyText;  // shown on the right
  uint16_t keyCode = 0;  // bound key, 0 for none
  uint16_t command = 0;
  bool Separator() const { return name.empty(); }
};

struct SubMenu {
  std::string name;
  std::vector<MenuItem> items;
};

class MenuBar : public View {
 public:
  MenuBar(const Rect& bounds, std::vector<SubMenu> menus);
  void Draw() override;
  void HandleEvent(Event& e) override;
  // Runs the menus, starting with the given one open (or -1: the bar only),
  // and returns the chosen command or 0.
  uint16_t Execute(int openMenu, bool openIt);
  const std::vector<SubMenu>& Menus() const { return menus_; }

 private:
  int MenuX(int i) const;
  Rect BoxRect(int menu) const;
  void DrawBox(int menu, int item);
  int NextItem(int menu, int item, int step) const;
  int MenuForHotKey(char c) const;
  std::vector<SubMenu> menus_;
  int selected_ = -1;
};

struct StatusItem {
  std::string text;  // empty: key bound, nothing shown
  uint16_t keyCode = 0;
  uint16_t command = 0;
};

class StatusLine : public View {
 public:
  StatusLine(const Rect& bounds, std::vector<StatusItem> items);
  void Draw() override;
  void HandleEvent(Event& e) override;
  // A text shown in place of the items (the critical-error prompt); empty puts them back.
  void SetMessage(std::string text);
  const std::vector<StatusItem>& Items() const { return items_; }

 private:
  int ItemAt(int x) const;
  std::vector<StatusItem> items_;
  std::string message_;
};

}  // namespace peltro
