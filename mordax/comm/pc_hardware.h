// The PC serial hardware as the UART device layer sees it: an I/O address
// space holding 8250-family UARTs and the two 8259 interrupt controllers, the
// interrupt vector table, and the CPU's interrupt flag.
//
// There are no threads. On every pump of the machine (port checks, timer
// checks, delays, key checks) the hardware moves bytes between each UART and
// its line backend and, while a UART's interrupt is pending, enabled by OUT2,
// unmasked at the controller and the interrupt flag is on, runs the routine
// installed at the controller's vector, as the CPU would.
#pragma once
#include <cstdint>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mordax/comm/line_backend.h"
#include "platform/idle.h"

// ---- CPU and I/O space (what the device layer is written against) ----

uint8_t InPort(uint16_t address);
void OutPort(uint16_t address, uint8_t value);

// The interrupt flag. DisableInterrupts returns the previous state for
// RestoreInterrupts, so a guarded section nests inside another one.
using CpuFlags = bool;
CpuFlags DisableInterrupts();
void RestoreInterrupts(CpuFlags previous);
bool InterruptsEnabled();

using InterruptProc = void (*)();
InterruptProc GetIntVec(uint8_t vector);
void SetIntVec(uint8_t vector, InterruptProc proc);

// ---- UART registers (offsets from the base) ----
constexpr uint16_t kRegData = 0;       // RBR / THR; divisor low with DLAB
constexpr uint16_t kRegIer = 1;        // interrupt enable; divisor high with DLAB
constexpr uint16_t kRegIir = 2;        // interrupt identification (read)
constexpr uint16_t kRegFcr = 2;        // FIFO control (write)
constexpr uint16_t kRegLcr = 3;
constexpr uint16_t kRegMcr = 4;
constexpr uint16_t kRegLsr = 5;
constexpr uint16_t kRegMsr = 6;
constexpr uint16_t kRegScratch = 7;

constexpr uint16_t kPic1Command = 0x20, kPic1Mask = 0x21;
constexpr uint16_t kPic2Command = 0xA0, kPic2Mask = 0xA1;
constexpr uint8_t kPicEoi = 0x20;

// Which chip sits at an address (selectable for tests).
enum class UartModel : uint8_t { None, Uart8250B, Uart16450, Uart16550, Uart16550A };

// One software 8250/16450/16550/16550A.
class SoftUart {
 public:
  SoftUart(uint16_t base, uint8_t irq, UartModel model);
  ~SoftUart();

  uint8_t Read(uint16_t offset);
  void Write(uint16_t offset, uint8_t value);

  uint16_t base() const { return base_; }
  uint8_t irq() const { return irq_; }
  UartModel model() const { return model_; }
  void SetModel(UartModel model) { model_ = model; }

  // The line. A non-owned line must outlive the open port.
  void UseLine(LineBackend* line);
  void UseLine(std::unique_ptr<LineBackend> line);
  void UseLineFactory(std::function<std::unique_ptr<LineBackend>()> factory);
  LineBackend* line() const { return line_; }
  bool PowerUp(std::string& error);  // opens the line; false leaves the chip absent
  void PowerDown();
  bool powered() const { return powered_; }
  // How many more bytes the port on this UART can hold: a line that waits for
  // room is read no further than that. The device layer sets it on open.
  void SetReceiveRoom(std::function<size_t()> room) { receive_room_ = std::move(room); }
  // A fault of the line not yet taken by the device layer (0 when none).
  StatusCode TakeLineFault();

  // The interrupt request line to the controller (OUT2 gated).
  bool IrqAsserted() const;
  // Moves bytes to and from the line; true when something moved.
  bool ServiceLine();
  bool HasLineInput() const { return !line_in_.empty() || rx_count_ > 0; }
  bool WantsWrite() const { return !line_out_.empty(); }
  bool WantsRead() const;  // false while the port has no room for a line that waits
  // Hands written bytes to the line; true when some left.
  bool FlushLine();
  // Bytes the line brought that the receiver could not hold are lost (an overrun).
  void DropUndelivered();

  // Test hooks: line errors on the next received byte, and the raw registers.
  void InjectLineErrors(uint8_t lsr_bits) { pending_errors_ |= lsr_bits & 0x1E; }
  uint16_t divisor() const { return static_cast<uint16_t>(dll_ | (dlm_ << 8)); }
  uint8_t ier() const { return ier_; }
  uint8_t mcr() const { return mcr_; }
  uint8_t lcr() const { return lcr_; }
  uint8_t fcr() const { return fcr_; }
  bool fifo_on() const { return fifo_on_; }
  size_t sent_pending() const { return line_out_.size(); }

 private:
  bool HasFifo() const { return model_ == UartModel::Uart16550 || model_ == UartModel::Uart16550A; }
  size_t RxCapacity() const { return fifo_on_ ? 16 : 1; }
  void FeedReceiver();
  size_t ReadRoom() const;
  void WriteThr(uint8_t value);
  void SampleModemStatus();
  void NotifyFormat();
  uint8_t CurrentIir() const;

  uint16_t base_;
  uint8_t irq_;
  UartModel model_;
  // registers
  uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, scratch_ = 0, dll_ = 0, dlm_ = 0, fcr_ = 0;
  uint8_t msr_ = 0, lsr_errors_ = 0, pending_errors_ = 0;
  bool fifo_on_ = false;
  bool thre_pending_ = true;   // THRE interrupt latched until IIR read or THR write
  bool thr_empty_ = true;
  uint8_t rx_fifo_[16] = {};
  size_t rx_head_ = 0, rx_count_ = 0;
  uint8_t last_rbr_ = 0;
  // line side
  std::deque<uint8_t> line_in_;   // read from the line, not yet in the receiver
  std::vector<uint8_t> line_out_; // written by the program, not yet taken by the line
  LineBackend* line_ = nullptr;
  std::unique_ptr<LineBackend> owned_line_;
  std::function<std::unique_ptr<LineBackend>()> factory_;
  std::function<size_t()> receive_room_;
  bool powered_ = false;
  bool fault_reported_ = false;
  StatusCode fault_ = 0;
};

// The whole machine's serial side. Constructing one installs it (the newest
// wins; destroying it puts back the one it replaced). A program that makes
// none gets a default: eight UARTs (16550A) at the COM1-COM8 addresses, each
// line chosen by MORDAX_COM1 .. MORDAX_COM8 (unmapped: the built-in modem).
class PcHardware : public plat::IdleSource {
 public:
  PcHardware();                       // the default set, lines from the environment
  explicit PcHardware(bool empty_bus);  // true: no UARTs at all
  ~PcHardware() override;
  PcHardware(const PcHardware&) = delete;
  PcHardware& operator=(const PcHardware&) = delete;

  // Places a UART (replacing any at that base).
  SoftUart& InstallUart(uint16_t base, uint8_t irq, UartModel model = UartModel::Uart16550A);
  void RemoveUart(uint16_t base);
  // Places a UART at the standard address and IRQ of COM1..COM8 (index 0..7).
  SoftUart& InstallCom(uint8_t com_index, UartModel model = UartModel::Uart16550A);
  SoftUart* UartAt(uint16_t base);
  // The UART at the standard address of COM1..COM8 (index 0..7).
  SoftUart* ComUart(uint8_t com_index);

  uint8_t In(uint16_t address);
  void Out(uint16_t address, uint8_t value);

  bool interrupts_enabled() const { return if_; }
  void set_interrupts(bool on);
  InterruptProc vector(uint8_t v) const { return vectors_[v]; }
  void set_vector(uint8_t v, InterruptProc p) { vectors_[v] = p; }
  uint8_t pic_mask(int which) const { return pic_mask_[which]; }

  // Runs pending interrupts now (what the pump does); true when any ran.
  bool DeliverInterrupts();

  // The reason the last line failed to open, for the user.
  const std::string& last_line_error() const { return last_line_error_; }
  void set_last_line_error(std::string e) { last_line_error_ = std::move(e); }

  // IdleSource
  void CollectFds(std::vector<pollfd>& fds) override;
  void Service() override;
  int NextDeadlineMs() override;

  // Called as lines power up and down so the pump serves us only when needed.
  void LinePowered(bool on);

 private:
  void InstallDefaults();
  SoftUart* Decode(uint16_t address);
  int PendingIrq() const;

  std::vector<std::unique_ptr<SoftUart>> uarts_;
  SoftUart* last_ = nullptr;  // the UART last addressed
  InterruptProc vectors_[256] = {};
  uint8_t pic_mask_[2] = {0xFF, 0xFF};
  uint8_t pic_in_service_[2] = {0, 0};
  bool if_ = true;
  bool in_interrupt_ = false;
  int powered_lines_ = 0;
  plat::EventPump* pump_ = nullptr;
  std::string last_line_error_;
  PcHardware* previous_ = nullptr;
};

// The installed hardware (a default one is made on first use).
PcHardware& Hw();
