// The small setup commands of the menu: the COM port, the line settings and
// the flow control, applied to the application's port at once.
#pragma once
#include <cstdint>

// Moves the application's port to COM n (0 = COM1) with the same settings;
// when the new one cannot be opened the old one is opened again. The port
// already open is kept: its connection made anew when it has ended, its
// device opened again when it went.
void ChangeComPort(uint8_t com_index);
// When the port's connection (tcp:, telnet:) has been closed by the far end,
// connects again and says how that went; false when there was nothing to do.
bool ReconnectEndedLine();
// Opens the terminal port's line again when its device went and is back
// (saying why when it is not); false when the device never went.
bool ReopenGoneDevice();
// Each changes one line setting of the port and leaves the other three.
// A speed past 115200 that the device refuses is said so ("the device
// refuses N baud") and the old speed stays.
void SetPortBaud(uint32_t baud);
// Asks for a speed to type (110 up to the fastest adapters') and sets it.
void AskPortBaud();
void SetPortDataBits(uint8_t bits);
void SetPortParity(uint8_t parity);
void SetPortStopBits(uint8_t bits);
// Ask for Setup's Kermit caps; what is not a number within the limits is
// refused with a message and the cap stays.
void SetKermitPacketCap();
// The VT emulation's keys: the designed hot keys, or every key to the host and
// the commands behind the prefix key; the prefix key asked for (a control key).
void SetCommandPrefix(bool on);
void ChoosePrefixKey();
// Asks how many lines the scrollback keeps (0 to 100000).
void SetScrollbackLines();
void SetKermitWindowCap();
