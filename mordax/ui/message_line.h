// The MessageLine (screen row 1): the status line, messages and the
// fatal-error exit, with the sounds and the key wait they use.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include <cstdint>

constexpr uint8_t kPromptColor = 0x1F;
constexpr uint8_t kMessageColor = 0x1F;
constexpr uint8_t kStatusColor = 0x1F;
constexpr int kMessageRow = 1;

extern const char kStatusLineText[];

// The status line's text from now on; empty: the designed kStatusLineText.
void SetStatusLineText(std::string text);
void DrawStatusLine();
void ShowMessage(std::string_view text, bool wait, bool beep);
void FlashMessage(std::string_view text, unsigned ms);
void ShowError(std::string_view text);
// Waits for one key (or, with the mouse in use, a button press) and takes it.
void WaitKey();
void Beep();

// How the program ends with an exit code: the application installs the
// routine that runs the exit steps; without one the process simply exits.
extern std::function<void(int)> EndProgramHook;
[[noreturn]] void EndProgram(int code);
// Shows the text on a cleared screen, beeps, waits 3 s and ends with code 1.
// A detail (why a port would not open) goes on the line below; both are
// printed again once the terminal is back.
[[noreturn]] void FatalError(std::string_view text, std::string_view detail = {});
