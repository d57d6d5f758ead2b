// The long-lived objects of a run: the application's port and the modem on
// it, created at start-up, re-created when the port changes, released by the
// ExitHandler.
#pragma once
#include <cstdint>
#include <memory>

#include "mordax/comm/modem.h"
#include "mordax/comm/port.h"

extern std::unique_ptr<AppPort> TerminalPort;
extern std::unique_ptr<Modem> TerminalModem;
// The running dial mode: 0 Default, 1 Tone, 2 Pulse.
extern uint8_t DialMode;

// The modem's standing time-outs (ticks) and the short ones used while
// hanging up or re-initialising.
constexpr int kCommandTimeout = 182, kDialTimeout = 1092, kShortTimeout = 36;

// Shows "Hanging up...", escapes to command mode, waits 1.5 s, sends ATH0
// and redraws the status line.
void HangUpModem();
