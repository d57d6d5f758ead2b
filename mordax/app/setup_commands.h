// The small setup commands of the menu: the COM port, the line settings and
// the flow control, applied to the application's port at once.
#pragma once
#include <cstdint>

// Moves the application's port to COM n (0 = COM1) with the same settings;
// when the new one cannot be opened the old one is opened again. The port
// already open is kept, and its connection made anew when it has ended.
void ChangeComPort(uint8_t com_index);
// When the port's connection (tcp:, telnet:) has been closed by the far end,
// connects again and says how that went; false when there was nothing to do.
bool ReconnectEndedLine();
// Each changes one line setting of the port and leaves the other three.
void SetPortBaud(uint32_t baud);
void SetPortDataBits(uint8_t bits);
void SetPortParity(uint8_t parity);
void SetPortStopBits(uint8_t bits);
// Ask for Setup's Kermit caps; what is not a number within the limits is
// refused with a message and the cap stays.
void SetKermitPacketCap();
void SetKermitWindowCap();
