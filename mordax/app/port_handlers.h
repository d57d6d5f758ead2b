// The application's port: opening it with the two application hooks, the
// modem on it, the FIFO switch, and the hooks themselves.
#pragma once
#include <cstdint>
#include <memory>

#include "mordax/comm/port.h"

// Opens an AppPort with the application's ring sizes and installs the
// PortErrorHandler and the PortAbortHandler; none when the port cannot be opened.
std::unique_ptr<AppPort> OpenTerminalPort(uint8_t port_index, int32_t baud, uint8_t parity,
                                          uint8_t data_bits, uint8_t stop_bits, uint16_t hw_flow,
                                          bool sw_flow, uint16_t options);
// Creates the Modem on TerminalPort; a Modem that cannot be made ends the program.
void CreateTerminalModem();
// A 16550A with working FIFOs gets them switched on, receive trigger at 4 bytes.
void SwitchFifoOn();

// Reports a failed port or modem operation on the message line.
bool PortErrorHandler(ComPort& port, StatusCode& code);
// Tells a waiting port whether the user pressed Esc or Ctrl-C.
bool PortAbortHandler();
