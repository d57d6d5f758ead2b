// The WindowStack: up to 5 pop-up windows over the TerminalWindow, each with
// the screen it covers and the cursor it found saved, closed in nested order.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "mordax/ui/text_window.h"

constexpr int kMaxWindows = 5;

struct WindowRecord {
  TextRect rect;  // the outer corners, screen coordinates
  uint8_t attr = kTerminalColor;
  bool framed = false;
  plat::SavedRect saved;
  CursorState cursor;
};

// Gives back none when 5 windows are open.
WindowRecord* OpenWindow(int left, int top, int right, int bottom, uint8_t attr, uint8_t frame_attr,
                         bool framed, std::string_view title);
void SelectWindow(const WindowRecord* w);
void CloseWindow(WindowRecord* w);

// Entry 0, the TerminalWindow: not counted among the five, never saved.
void SetBaseWindow(const WindowRecord& w);
int WindowDepth();
WindowRecord* TopWindow();
// Makes the top entry current again (the full screen when the stack is empty).
void SelectTopWindow();
void ResetWindowStack();

// Draws a frame on the rectangle's border with the title centred in the top
// line and, when given, a hint centred in the bottom line.
void DrawFrame(const TextRect& r, uint8_t attr, std::string_view title, std::string_view hint = {});
