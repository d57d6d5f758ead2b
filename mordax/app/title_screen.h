// The title screen shown at start-up.
#pragma once
#include <cstdint>
#include <functional>
#include <span>

// The product logo as a packed screen image.
std::span<const uint8_t> TitleImage();
// Clears the screen, draws the logo (unless a multitasker shadows the
// screen), writes the version, runs while_shown (start-up's own work, which
// may write on the title), waits until the title has stood 2 s and restores
// the cursor.
void ShowTitleScreen(bool draw_logo, const std::function<void()>& while_shown = nullptr);
