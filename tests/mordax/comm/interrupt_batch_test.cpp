// The machine that runs the interrupt routine's receive and transmit passes
// as batches against the one that runs them one by one: the same random
// traffic (data both ways with flow characters in it, XON/XOFF, CTS changes,
// line errors, reads and writes of the program, floods that reach the flow
// thresholds or overrun the ring) must leave registers, rings, flow state,
// the lost-character count and line bytes identical after every step.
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
  size_t flood;       // the largest burst the far end sends at once
  UartModel model = UartModel::Uart16550A;
  uint8_t xon = DefaultXon, xoff = DefaultXoff;
  uint32_t baud = 115200;  // past it the chip runs on a clock of the speed's own
};

std::string State(ComPort& port, SoftUart& uart) {
  const PortRecord& p = *port.Record();
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "in %u/%td/%td out %u/%td/%td lost %u lsr %02x msr %02x mcr %02x xoff %d%d idle %d thre %d "
                "hold %u blocked %d | ier %02x mcr %02x lcr %02x fcr %02x pending %zu clock %u/%u | ",
                p.InCount, p.InHead - p.InBuf, p.InTail - p.InBuf, p.OutCount, p.OutHead - p.OutBuf,
                p.OutTail - p.OutBuf, p.LostCount, p.LsrErrors, p.MsrCopy, p.McrShadow, p.XoffReceived,
                p.XoffSent, p.TxIdle, p.ThreIntOn, p.TxHoldReason, p.HwRecvBlocked, uart.ier(), uart.mcr(),
                uart.lcr(), uart.fcr(), uart.sent_pending(), uart.baud_clock(), uart.divisor());
  std::string s = buf;
  // What the rings hold, oldest first.
  for (uint16_t i = 0; i < p.InCount; ++i) s += static_cast<char>(p.InBuf[(p.InTail - p.InBuf + i) % p.InSize]);
  s += " | ";
  for (uint16_t i = 0; i < p.OutCount; ++i)
    s += static_cast<char>(p.OutBuf[(p.OutTail - p.OutBuf + i) % p.OutSize]);
  return s;
}

// What a run went through, so that the cases are known to reach each rule.
struct Seen {
  uint64_t batched = 0, batched_received = 0;
  bool lost = false, xoff_sent = false, rts_dropped = false, line_error = false;
};

// Runs the traffic on a fresh machine; one entry per step: the state and
// what the far end and the program received during it.
std::vector<std::string> RunTraffic(const Traffic& t, bool batching, Seen& seen) {
  PcHardware hw(true);
  MemoryLinePair line(t.wire);
  SoftUart& uart = hw.InstallCom(0, t.model);
  uart.UseLine(line.End(0));
  hw.set_batching(batching);
  auto port = ComPort::InitComPort(0, t.baud, ParityNone, 8, 1, t.in_size, t.out_size, DefaultPortOptions);
  std::vector<std::string> trace;
  if (!port) return trace;
  uint32_t baud = 0;
  uint8_t parity = 0, data_bits = 0, stop_bits = 0;
  port->GetLine(baud, parity, data_bits, stop_bits, true);
  EXPECT_EQ(baud, t.baud) << "the chip runs at the speed asked for";
  if (t.fifo) SetFifo(port->PortBase(), true, 4);
  port->SwFlowChars(t.xon, t.xoff);
  if (t.sw_flow) port->SwFlowEnable(t.in_size * 8 / 10, t.in_size * 2 / 10);
  if (t.hw_flow) port->HwFlowEnable(t.in_size * 8 / 10, t.in_size * 2 / 10, 10);
  std::mt19937 rng(t.seed);
  auto bytes = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
      uint32_t r = rng() % 64;
      s += r == 0 ? static_cast<char>(t.xon) : r == 1 ? static_cast<char>(t.xoff) :
           r == 2 ? static_cast<char>(t.xon | 0x80) : r == 3 ? static_cast<char>(t.xoff | 0x80) :
           static_cast<char>(rng());
    }
    return s;
  };
  for (int step = 0; step < 4000; ++step) {
    std::string got;
    // The status the passes saw is kept until read: read it every step, so
    // that each step's passes show in it.
    port->Record()->LsrErrors = 0;
    switch (rng() % 11) {
      case 0: line.Feed(1, bytes(1 + rng() % 40)); break;
      case 1: line.Feed(1, bytes(1 + rng() % t.flood)); break;
      case 2: case 3: {
        std::string data = bytes(1 + rng() % 300);
        uint16_t sent = 0;
        port->PutBlock(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint16_t>(data.size()), sent);
        got += "sent " + std::to_string(sent);
        break;
      }
      case 4: port->PutChar(static_cast<uint8_t>(rng())); break;
      case 5:
        for (int n = static_cast<int>(rng() % 50); n > 0 && port->Record()->InCount > 0; --n) {
          uint8_t c = 0;
          port->GetChar(c);
          got += static_cast<char>(c);
          got += std::to_string(LastStatus);
        }
        break;
      case 6: {
        uint8_t buf[512];
        uint16_t n = 0;
        port->GetBlock(buf, static_cast<uint16_t>(1 + rng() % 200), n, CharSet());
        got.append(reinterpret_cast<const char*>(buf), n);
        break;
      }
      case 7: line.ForceInputs(0, kLineCts, (rng() % 2) ? kLineCts : 0); break;
      case 8:
        uart.InjectLineErrors(static_cast<uint8_t>(2u << (rng() % 4)));
        seen.line_error = true;
        break;
      default:
        for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) plat::M().pump.Pump();
        break;
    }
    const PortRecord& p = *port->Record();
    seen.lost |= p.LostCount > 0;
    seen.xoff_sent |= p.XoffSent;
    seen.rts_dropped |= p.HwRecvBlocked;
    trace.push_back(State(*port, uart) + "| far " + line.Take(1) + " | got " + got);
  }
  seen.batched = uart.batched();
  seen.batched_received = uart.batched_received();
  return trace;
}

class InterruptBatchTest : public CommTest {};

TEST_F(InterruptBatchTest, BatchedAndPassByPassMachinesAgreeUnderRandomTraffic) {
  const Traffic cases[] = {
      {1, 64, false, false, false, 256, 200, 600},
      {2, 64, true, false, true, 256, 200, 600},
      {3, 4096, false, true, true, 512, 2078, 2000},
      {4, 4096, true, true, false, 4096, 2078, 300},
      {5, 256, true, false, false, 100, 100, 300},
      {6, 16384, false, false, true, 4096, 2078, 6000},
      {7, 4096, false, false, true, 300, 2078, 3000},  // overruns the ring
      {8, 4096, true, false, true, 1000, 500, 3000, UartModel::Uart16550A, 0x05, 0x06},
      {9, 1024, true, true, false, 600, 300, 1500, UartModel::Uart16450},
      {10, 4096, false, true, true, 1000, 500, 300},  // RTS alone holds the far end
      // Past the divisor's speeds, on the chip's faster clock.
      {11, 4096, false, true, true, 512, 2078, 2000, UartModel::Uart16550A, DefaultXon, DefaultXoff, 921600},
      {12, 16384, false, false, true, 4096, 2078, 6000, UartModel::Uart16550A, DefaultXon, DefaultXoff, 1500000},
  };
  Seen all;
  for (const Traffic& t : cases) {
    SCOPED_TRACE("seed " + std::to_string(t.seed));
    Seen single, batched;
    std::vector<std::string> one_by_one = RunTraffic(t, false, single);
    std::vector<std::string> batches = RunTraffic(t, true, batched);
    ASSERT_EQ(one_by_one.size(), 4000u);
    ASSERT_EQ(batches.size(), one_by_one.size());
    for (size_t i = 0; i < batches.size(); ++i)
      ASSERT_EQ(batches[i], one_by_one[i]) << "first difference after step " << i;
    EXPECT_EQ(single.batched + single.batched_received, 0u);
    EXPECT_GT(batched.batched, 1000u) << "the traffic gave the transmit batch something to do";
    EXPECT_GT(batched.batched_received, 300u) << "the traffic gave the receive batch something to do";
    all.lost |= batched.lost;
    all.xoff_sent |= batched.xoff_sent;
    all.rts_dropped |= batched.rts_dropped;
    all.line_error |= batched.line_error;
  }
  // The cases reach every rule the batches must stop for.
  EXPECT_TRUE(all.lost);
  EXPECT_TRUE(all.xoff_sent);
  EXPECT_TRUE(all.rts_dropped);
  EXPECT_TRUE(all.line_error);
}

}  // namespace
