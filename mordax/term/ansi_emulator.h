// The ANSI terminal emulator: turns the received character stream into screen
// output. It knows the ESC [ sequences that bulletin boards use for cursor
// movement, erasing and colours, answers the device status request through a
// hook, and shows whatever it does not understand as plain text.
// It writes through the text window it is given and changes only the cursor,
// the window's text attribute and the screen.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "mordax/ui/text_window.h"

class AnsiEmulator {
 public:
  using Hook = std::function<void()>;

  // Without a window the emulator writes to a full-screen window of its own.
  explicit AnsiEmulator(TextWindow* window = nullptr);
  AnsiEmulator(const AnsiEmulator&) = delete;
  AnsiEmulator& operator=(const AnsiEmulator&) = delete;

  void SetWindow(TextWindow* window);
  TextWindow& Window() { return *window_; }

  // Interprets one received character.
  void Write(uint8_t c);
  // The same for a block, with runs of plain text written a row piece at a time.
  void Write(const uint8_t* data, size_t n);
  void Write(std::string_view text) { Write(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }
  // Back to ground state with an empty sequence; attributes and the saved cursor stay.
  void Reset();

  void SetClearScreenHook(Hook hook) { clear_screen_hook_ = std::move(hook); }
  void SetBellHook(Hook hook) { bell_hook_ = std::move(hook); }
  void SetCursorReportHook(Hook hook) { cursor_report_hook_ = std::move(hook); }

  int ParserState() const { return state_; }
  bool ReverseOn() const { return reverse_on_; }
  bool BoldOn() const { return bold_on_; }

  static constexpr int kReplayMax = 10;
  static constexpr int kParamCount = 5;
  static constexpr int kParamDigits = 5;

 private:
  enum State : uint8_t { kGround = 0, kEscape = 1, kBracket = 2, kAfterSemicolon = 3, kInNumber = 4 };

  void ExecuteSequence(uint8_t final_char);
  void Replay(bool control_hooks);
  void EraseArea(int x1, int y1, int x2, int y2);
  void SelectGraphicRendition();
  void MoveTo(int x, int y);
  void InstallDefaultHooks();

  TextWindow own_window_;
  TextWindow* window_;

  uint8_t state_ = kGround;
  std::array<uint8_t, kReplayMax> replay_{};
  int replay_count_ = 0;

  struct Param {
    std::array<char, kParamDigits> text{};
    int length = 0;
    int16_t value = 0;
    bool defaulted = false;
  };
  std::array<Param, kParamCount + 1> params_{};  // 1-based, as the sequences count them
  int param_index_ = 1;

  bool reverse_on_ = false;
  bool bold_on_ = false;
  int saved_x_ = 1, saved_y_ = 1;
  int screen_columns_ = 80;

  Hook clear_screen_hook_;
  Hook bell_hook_;
  Hook cursor_report_hook_;
};

// The one emulator of the terminal window, as the terminal loop uses it.
AnsiEmulator& Ansi();
inline void AnsiWrite(uint8_t c) { Ansi().Write(c); }
inline void AnsiReset() { Ansi().Reset(); }
inline void SetCursorReportHook(AnsiEmulator::Hook hook) { Ansi().SetCursorReportHook(std::move(hook)); }
