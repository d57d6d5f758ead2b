// The title screen shown at start-up.
#pragma once
#include <cstdint>
#include <span>

// The product logo as a packed screen image.
std::span<const uint8_t> TitleImage();
// Clears the screen, draws the logo (unless a multitasker shadows the
// screen), writes the version, waits 2 s and restores the cursor.
void ShowTitleScreen(bool draw_logo);
