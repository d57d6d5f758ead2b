// The menu bar with every command of MORDAX: the tree, running it, the
// dispatcher behind its items, and the rule by which it comes back after a
// setup change.
#pragma once

class MenuBar;

// The help line of the highlighted item, on screen row 25.
constexpr int kHelpLineRow = 25;

// Fills an empty bar with the whole tree.
void BuildMenuTree(MenuBar& bar);
// Opens the menu on item n; true when an item was chosen (its number in chosen).
bool RunMenu(int n, int& chosen);
// Runs the command of the chosen item.
void DispatchCommand(int chosen);
// The item the menu opens on again after the command, or -1 when it stays closed.
int MenuReopenItem(int chosen);
// The menu from item n, with its re-openings, until it stays closed.
void MenuCommand(int n);
// Hangs the menu, Alt-D and the dialer's hooks on the terminal.
void InstallMenuAndDialCommands();
