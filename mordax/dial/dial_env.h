// What dialing and scripts need from the layers above them; the application
// installs these at start-up.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "mordax/comm/port.h"

class Modem;

struct DialHooks {
  std::function<ComPort*()> port;                 // the application's port
  std::function<Modem*()> modem;                  // the modem on it
  ComPort::ErrorHook standing_error_hook;         // the PortErrorHandler, put back after the probe
  std::function<void()> clear_terminal_window;    // in the terminal colour
  std::function<void(uint8_t)> receive_char;      // what a WAITFOR consumes goes here
  std::function<void()> set_up_terminal_mouse;
  std::function<uint8_t()> dial_mode;             // 0 Default, 1 Tone, 2 Pulse
  std::function<bool()> alert_enabled;
  std::function<void(const std::string&)> run_command;  // a DOS command line; empty: a shell
  std::function<void()> hang_up;                  // ends the call on the application's port
  std::function<void(char)> choose_emulation;     // an entry's 'A' or 'V', before it is dialed
};
extern DialHooks DialEnv;

// The script field of the last entry dialed: the dialer sets it, RunScript reads it.
extern std::string LastScriptName;

// A decimal number as the dialer and the scripts read one: an optional sign
// and digits, nothing else (no blanks), within 32 bits.
bool ReadNumber(std::string_view text, int32_t& n);
