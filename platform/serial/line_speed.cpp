// The kernel's termios2 form lives in <asm/termbits.h>, which cannot share a
// translation unit with <termios.h>: this file keeps to it.
#include "platform/serial/line_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

UartClocking ClockingFor(uint32_t baud) {
  if (baud == 0) return {kDivisorClock, 1};
  if (baud <= kDivisorClock) {
    auto divisor = static_cast<uint16_t>(kDivisorClock / baud);
    if (SpeedWithinTolerance(baud, ClockedRate(kDivisorClock, divisor))) return {kDivisorClock, divisor};
  }
  return {baud, 1};
}

bool SpeedWithinTolerance(uint32_t wanted, uint32_t got) {
  uint64_t diff = wanted > got ? wanted - got : got - wanted;
  return diff * 50 <= wanted;
}

namespace {

struct SpeedCode {
  uint32_t baud;
  tcflag_t code;
};
// Programs that show a tty's speed (stty) know these codes and not the
// arbitrary form, so a speed that has one is set by it.
constexpr SpeedCode kCodes[] = {
    {110, B110},         {150, B150},         {300, B300},         {600, B600},         {1200, B1200},
    {1800, B1800},       {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},
    {38400, B38400},     {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},
    {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
    {4000000, B4000000}};

tcflag_t CodeFor(uint32_t baud) {
  for (const SpeedCode& c : kCodes)
    if (c.baud == baud) return c.code;
  return BOTHER;
}

}  // namespace

bool SetDeviceSpeed(int fd, uint32_t baud) {
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0) return false;
  tcflag_t code = CodeFor(baud);
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= code | (code << IBSHIFT);
  t.c_ispeed = baud;
  t.c_ospeed = baud;
  if (::ioctl(fd, TCSETS2, &t) != 0) return false;
  uint32_t took = DeviceSpeed(fd);
  return took != 0 && SpeedWithinTolerance(baud, took);
}

uint32_t DeviceSpeed(int fd) {
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0) return 0;
  return t.c_ospeed;
}
