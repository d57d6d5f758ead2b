// Dialing an entry of the phone directory: the entry's line settings, the
// modem probe, the dial, automatic redial of a busy line with its countdown,
// and on a connection the speed and the entry's autologon script.
#pragma once
#include <string>
#include <string_view>

#include "mordax/comm/port.h"

// True when the last DialEntry got as far as dialing (the menu stays closed then).
extern bool DialedFlag;
// The number of the last entry dialed (its script field is LastScriptName).
extern std::string LastDialNumber;

constexpr int32_t kProbeCommandTimeout = 36, kProbeDialTimeout = 38;
constexpr int32_t kStandingCommandTimeout = 182, kStandingDialTimeout = 1092;

// Alt-D and "DialList": pick an entry and dial it.
void DialEntry();
// Dials one directory line as the pick list gives it (empty: nothing).
void DialLine(std::string_view line);
// The port's error hook while the modem is probed.
bool NoModemHandler(ComPort& port, StatusCode& code);
// "COM1" to "COM8".
std::string PortName(const ComPort& port);
