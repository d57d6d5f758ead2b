// Line speeds past the 16550's divisor: how the emulated chip is clocked for
// a speed, and the device set to exactly that speed.
//
// A divisor of the PC's 1.8432 MHz clock gives 115200 / n baud. For a speed
// that no divisor gives closely enough, the emulated chip runs on a clock of
// its own (as high-speed UARTs take a faster crystal): the clock is the speed
// and the divisor 1. The device layer chooses; the chip tells its line.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kDivisorClock = 115200;    // the PC's UART clock, as baud for divisor 1
constexpr uint32_t kMinLineBaud = 110;
constexpr uint32_t kMaxLineBaud = 12000000;   // the fastest USB adapters
// The speeds Setup offers past the divisor's, in order.
constexpr uint32_t kFastLineSpeeds[] = {230400, 460800, 921600, 1000000, 1500000, 2000000, 3000000, 4000000};
constexpr size_t kFastLineSpeedCount = sizeof kFastLineSpeeds / sizeof kFastLineSpeeds[0];

struct UartClocking {
  uint32_t clock;    // baud at divisor 1
  uint16_t divisor;
};

// The designed clock and divisor (115200 / baud) when that rate is within a
// UART's tolerance of baud, else baud's own clock and divisor 1.
UartClocking ClockingFor(uint32_t baud);

// The rate a clock and divisor give (the clock for divisor 0, as the chip does).
inline uint32_t ClockedRate(uint32_t clock, uint16_t divisor) { return divisor ? clock / divisor : clock; }

// True when got is close enough to wanted for two UARTs to talk (2 %).
bool SpeedWithinTolerance(uint32_t wanted, uint32_t got);

// Sets a tty's input and output speed to baud: the standard code where one
// matches, else the arbitrary-rate form. False when the device refuses it
// (the call fails, or the speed it took is not baud within tolerance).
bool SetDeviceSpeed(int fd, uint32_t baud);
// The output speed the tty now runs at; 0 when it cannot be read.
uint32_t DeviceSpeed(int fd);
