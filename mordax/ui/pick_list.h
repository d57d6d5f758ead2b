// The toolkit's pick list: a framed window of items, one a line, whose texts a
// routine gives by number. The moving keys and Enter choose, a typed character
// moves to the next item that begins with it, Esc leaves, and keys the
// program adds end the list with their command.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mordax/ui/directory_list.h"

struct WindowRecord;

constexpr int kPickSelect = 3, kPickExit = 4;

class PickList {
 public:
  using ItemText = std::function<std::string(int item)>;  // item from 1

  PickList() = default;
  ~PickList() { Dispose(); }
  PickList(const PickList&) = delete;
  PickList& operator=(const PickList&) = delete;

  // Opens the framed window (1-based corners) with its title and hint in the
  // frame. False, with status(), when it cannot be opened or is too small.
  bool Create(int left, int top, int right, int bottom, int item_width, int item_count,
              ItemText text, std::string_view title, std::string_view hint, const ListColors& colors = {});
  void Dispose();
  int status() const { return status_; }
  void EnableMouse(bool on) { mouse_ = on; }
  void AddCommand(uint16_t key, int command) { commands_.emplace_back(key, command); }
  // The item the list stands on (from 1).
  void SetChoice(int item);
  int Choice() const { return choice_; }
  // Draws and runs until Enter (kPickSelect), Esc (kPickExit) or an added key.
  // The item texts are asked for again on every drawing.
  int Run();

 private:
  void Draw();
  int Rows() const { return bottom_ - top_ - 1; }
  WindowRecord* window_ = nullptr;
  int left_ = 0, top_ = 0, right_ = 0, bottom_ = 0, width_ = 0, count_ = 0;
  int choice_ = 1, first_ = 1;
  int status_ = 0;
  bool mouse_ = false;
  ItemText text_;
  std::string title_, hint_;
  ListColors colors_;
  std::vector<std::pair<uint16_t, int>> commands_;
};
