// Helper of bench/zmodem_bench.sh: MORDAX's ZMODEM on COM1, whose line is
// this program's own terminal, mapped the way a user maps a serial device
// (MORDAX_COM1=/dev/pts/N), with the settings of the transfer commands.
//
//   zmodem_bench send MASK     sends the files matching MASK
//   zmodem_bench recv DIR      receives a batch into DIR
//
// The exit code is 0 when the transfer ended with LastStatus 0.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/serial/pc_hardware.h"
#include "mordax/comm/port.h"
#include "mordax/comm/status.h"
#include "mordax/comm/uart.h"
#include "mordax/xfer/zmodem_protocol.h"
#include "platform/machine.h"

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "send") != 0 && std::strcmp(argv[1], "recv") != 0)) {
    std::fprintf(stderr, "usage: %s send MASK | recv DIR\n", argv[0]);
    return 2;
  }
  const char* tty = ttyname(0);
  if (!tty) {
    std::fprintf(stderr, "standard input is not a terminal\n");
    return 2;
  }
  setenv("MORDAX_COM1", tty, 1);
  if (!getenv("MORDAX_LOCK_DIR")) setenv("MORDAX_LOCK_DIR", "/tmp", 1);
  plat::Machine machine(std::make_unique<plat::RealClock>());
  PcHardware hardware;
  auto port = ComPort::InitComPort(0, 115200, ParityNone, 8, 1, AppPort::kAppInSize, AppPort::kAppOutSize,
                                   DefaultPortOptions);
  if (!port) {
    std::fprintf(stderr, "cannot open COM1 on %s: %s\n", tty, StatusText(LastStatus).c_str());
    return 3;
  }
  // The FIFOs on with a trigger of 4 bytes, as MORDAX switches them on after opening its port.
  if (ClassifyUart(port->PortBase(), false) == Uart16550A) SetFifo(port->PortBase(), true, 4);
  auto p = CreateTransferZmodem(*port);
  if (!p) return 3;
  if (argv[1][0] == 's') {
    p->SetSendMask(argv[2]);
    p->SendFiles();
  } else {
    p->receiveDir = argv[2];
    p->ReceiveFiles();
  }
  StatusCode status = StatusBase(LastStatus);
  if (status != 0) std::fprintf(stderr, "zmodem: %s\n", StatusText(status).c_str());
  port->DrainOutBuffer(36);
  p.reset();
  port.reset();
  return status == 0 ? 0 : 1;
}
