// The machine that runs the interrupt routine's transmit passes as one batch
// against the one that runs them one by one: the same random traffic (data
// both ways, XON/XOFF, CTS changes, line errors, reads and writes of the
// program) must leave registers, rings, flow state and line bytes identical
// after every step.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/comm_fixture.h"

namespace {

struct Traffic {
  uint32_t seed;
  size_t wire;        // the in-memory wire's capacity (its transmit window is a quarter)
  bool sw_flow, hw_flow, fifo;
  uint16_t in_size, out_size;
};

std::string State(ComPort& port, SoftUart& uart) {
  const PortRecord& p = *port.Record();
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "in %u/%td/%td out %u/%td/%td lost %u lsr %02x msr %02x mcr %02x xoff %d%d idle %d thre %d "
                "hold %u blocked %d | ier %02x mcr %02x lcr %02x fcr %02x pending %zu | ",
                p.InCount, p.InHead - p.InBuf, p.InTail - p.InBuf, p.OutCount, p.OutHead - p.OutBuf,
                p.OutTail - p.OutBuf, p.LostCount, p.LsrErrors, p.MsrCopy, p.McrShadow, p.XoffReceived,
                p.XoffSent, p.TxIdle, p.ThreIntOn, p.TxHoldReason, p.HwRecvBlocked, uart.ier(), uart.mcr(),
                uart.lcr(), uart.fcr(), uart.sent_pending());
  std::string s = buf;
  // What the rings hold, oldest first.
  for (uint16_t i = 0; i < p.InCount; ++i) s += static_cast<char>(p.InBuf[(p.InTail - p.InBuf + i) % p.InSize]);
  s += " | ";
  for (uint16_t i = 0; i < p.OutCount; ++i)
    s += static_cast<char>(p.OutBuf[(p.OutTail - p.OutBuf + i) % p.OutSize]);
  return s;
}

// Runs the traffic on a fresh machine; one entry per step: the state and
// what the far end and the program received during it. batched counts the
// bytes that went out in batches.
std::vector<std::string> RunTraffic(const Traffic& t, bool batching, uint64_t& batched) {
  PcHardware hw(true);
  MemoryLinePair line(t.wire);
  SoftUart& uart = hw.InstallCom(0);
  uart.UseLine(line.End(0));
  hw.set_batching(batching);
  auto port = ComPort::InitComPort(0, 115200, ParityNone, 8, 1, t.in_size, t.out_size, DefaultPortOptions);
  std::vector<std::string> trace;
  if (!port) return trace;
  if (t.fifo) SetFifo(port->PortBase(), true, 4);
  if (t.sw_flow) port->SwFlowEnable(t.in_size * 8 / 10, t.in_size * 2 / 10);
  if (t.hw_flow) port->HwFlowEnable(t.in_size * 8 / 10, t.in_size * 2 / 10, 10);
  std::mt19937 rng(t.seed);
  auto bytes = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
      uint32_t r = rng() % 64;
      s += r == 0 ? '\x11' : r == 1 ? '\x13' : r == 2 ? '\x91' : static_cast<char>(rng());
    }
    return s;
  };
  for (int step = 0; step < 4000; ++step) {
    std::string got;
    switch (rng() % 10) {
      case 0: line.Feed(1, bytes(1 + rng() % 40)); break;
      case 1: case 2: {
        std::string data = bytes(1 + rng() % 300);
        uint16_t sent = 0;
        port->PutBlock(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint16_t>(data.size()), sent);
        got += "sent " + std::to_string(sent);
        break;
      }
      case 3: port->PutChar(static_cast<uint8_t>(rng())); break;
      case 4:
        for (int n = static_cast<int>(rng() % 50); n > 0 && port->Record()->InCount > 0; --n) {
          uint8_t c = 0;
          port->GetChar(c);
          got += static_cast<char>(c);
          got += std::to_string(LastStatus);
        }
        break;
      case 5: {
        uint8_t buf[512];
        uint16_t n = 0;
        port->GetBlock(buf, static_cast<uint16_t>(1 + rng() % 200), n, CharSet());
        got.append(reinterpret_cast<const char*>(buf), n);
        break;
      }
      case 6: line.ForceInputs(0, kLineCts, (rng() % 2) ? kLineCts : 0); break;
      case 7: uart.InjectLineErrors(static_cast<uint8_t>(2u << (rng() % 3))); break;
      default:
        for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) plat::M().pump.Pump();
        break;
    }
    trace.push_back(State(*port, uart) + "| far " + line.Take(1) + " | got " + got);
  }
  batched = uart.batched();
  return trace;
}

class TransmitBatchTest : public CommTest {};

TEST_F(TransmitBatchTest, BatchedAndPassByPassMachinesAgreeUnderRandomTraffic) {
  const Traffic cases[] = {
      {1, 64, false, false, false, 256, 200},  {2, 64, true, false, true, 256, 200},
      {3, 4096, false, true, true, 512, 2078}, {4, 4096, true, true, false, 4096, 2078},
      {5, 256, true, false, false, 100, 100},  {6, 16384, false, false, true, 4096, 2078},
  };
  for (const Traffic& t : cases) {
    SCOPED_TRACE("seed " + std::to_string(t.seed));
    uint64_t batched = 0, single = 0;
    std::vector<std::string> one_by_one = RunTraffic(t, false, single);
    std::vector<std::string> batches = RunTraffic(t, true, batched);
    ASSERT_EQ(one_by_one.size(), 4000u);
    ASSERT_EQ(batches.size(), one_by_one.size());
    for (size_t i = 0; i < batches.size(); ++i)
      ASSERT_EQ(batches[i], one_by_one[i]) << "first difference after step " << i;
    EXPECT_EQ(single, 0u);
    EXPECT_GT(batched, 1000u) << "the traffic gave the batch something to do";
  }
}

}  // namespace
