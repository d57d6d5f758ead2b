#include "support/comm_fixture.h"

CommTest::CommTest() {
  InitUartLayer();
  Com34Mode = 1;
  machine.fake_clock()->SetTicks(1000);
}

CommTest::~CommTest() { CloseAllPorts(); }

SoftUart& CommTest::PlaceCom(uint8_t com_index, MemoryLinePair& pair, int side, UartModel model) {
  SoftUart& u = hw.InstallCom(com_index, model);
  u.UseLine(pair.End(side));
  return u;
}

std::unique_ptr<ComPort> CommTest::OpenCom(uint8_t com_index, uint16_t in_size, uint16_t out_size, uint16_t options) {
  auto port = ComPort::InitComPort(com_index, 9600, ParityNone, 8, 1, in_size, out_size, options);
  if (port) port->SetErrorHook([this](ComPort&, StatusCode& code) {
      reported.push_back(code);
      return true;
    });
  return port;
}

void CommTest::Settle(int rounds) {
  for (int i = 0; i < rounds; ++i) machine.pump.Pump();
}
