// The ANSI terminal emulator: turns the received character stream into screen
// output. It knows the ESC [ sequences that bulletin boards use for cursor
// movement, erasing and colours, answers the device status request through a
// hook, and shows whatever it does not understand as plain text. Today's
// boards also send well-formed sequences with a private marker ("ESC[?25l")
// or an intermediate byte ("ESC[0;40 D", a font choice): of those it obeys
// the cursor's visibility (?25), auto-wrap (?7) and iCE colour (?33), and
// swallows the rest.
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
  // The modes a board may change back to their start: cursor shown, auto-wrap
  // and iCE colour on.
  void ResetModes();

  void SetClearScreenHook(Hook hook) { clear_screen_hook_ = std::move(hook); }
  void SetBellHook(Hook hook) { bell_hook_ = std::move(hook); }
  void SetCursorReportHook(Hook hook) { cursor_report_hook_ = std::move(hook); }

  int ParserState() const { return state_; }
  bool ReverseOn() const { return reverse_on_; }
  bool BoldOn() const { return bold_on_; }
  bool AutoWrap() const { return autowrap_; }
  // The blink bit is a bright background (as the screen shows it) rather
  // than blinking, which this screen cannot show: then SGR 5 sets nothing.
  bool IceColour() const { return ice_colour_; }

  static constexpr int kReplayMax = 10;
  static constexpr int kParamCount = 5;
  static constexpr int kParamDigits = 5;

 private:
  enum State : uint8_t {
    kGround = 0,
    kEscape = 1,
    kBracket = 2,
    kAfterSemicolon = 3,
    kInNumber = 4,
    kIntermediate = 5,  // after an intermediate byte (0x20 to 0x2F): only a final may follow
  };

  void ExecuteSequence(uint8_t final_char);
  // A well-formed sequence with a private marker or an intermediate byte.
  void ExecutePrivate(uint8_t final_char);
  void SetPrivateMode(int mode, bool on);
  void ComputeParams();
  void WritePlain(uint8_t c);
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
  uint8_t marker_ = 0;  // '<', '>' or '?' right after the '[', else 0
  bool intermediate_ = false;

  bool reverse_on_ = false;
  bool bold_on_ = false;
  int saved_x_ = 1, saved_y_ = 1;
  bool autowrap_ = true;
  bool ice_colour_ = true;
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
