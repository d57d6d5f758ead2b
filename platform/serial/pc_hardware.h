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
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial/line_backend.h"
#include "platform/serial/line_speed.h"
#include "platform/idle.h"

// ---- CPU and I/O space (what the device layer is written against) ----

// Inline: the device layer touches a register several times per byte, and
// a call through the bus for each touch was most of the cost of a byte.
inline uint8_t InPort(uint16_t address);
inline void OutPort(uint16_t address, uint8_t value);
// The same for a register of a UART given as base and offset: with the offset
// known where it is called, the chip's register decode folds away.
inline uint8_t InPort(uint16_t base, uint16_t offset);
inline void OutPort(uint16_t base, uint16_t offset, uint8_t value);

// The interrupt flag. DisableInterrupts returns the previous state for
// RestoreInterrupts, so a guarded section nests inside another one.
using CpuFlags = bool;
CpuFlags DisableInterrupts();
void RestoreInterrupts(CpuFlags previous);
bool InterruptsEnabled();

using InterruptProc = void (*)();
InterruptProc GetIntVec(uint8_t vector);
// Installing a routine drops the batched form of the one it replaces.
void SetIntVec(uint8_t vector, InterruptProc proc);
// The batched form of the routine now at vector: run just before the routine,
// it does at once what the routine's next passes would do one by one while
// they only take received bytes or refill a transmitter (see
// SoftUart::BatchReceiveReady and BatchTransmitRoom), and leaves the rest to
// the routine.
void SetIntBatch(uint8_t vector, InterruptProc batch);

// Bytes written past a stuck line are dropped here.
constexpr size_t kLineOutLimit = 65536;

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

  // The registers a byte's way through touches are served inline; the rest
  // (divisor latch, line and modem control, FIFO control) out of line.
  uint8_t Read(uint16_t offset) { return model_ == UartModel::None ? 0xFF : ReadPresent(offset); }
  void Write(uint16_t offset, uint8_t value) {
    if (model_ != UartModel::None) WritePresent(offset, value);
  }

  uint16_t base() const { return base_; }
  uint8_t irq() const { return irq_; }
  UartModel model() const { return model_; }
  void SetModel(UartModel model);

  // The line. A non-owned line must outlive the open port.
  void UseLine(LineBackend* line);
  void UseLine(std::unique_ptr<LineBackend> line);
  void UseLineFactory(std::function<std::unique_ptr<LineBackend>()> factory);
  LineBackend* line() const { return line_; }
  bool PowerUp(std::string& error);  // opens the line; false leaves the chip absent
  void PowerDown();
  bool powered() const { return powered_; }
  // Bytes the line has brought and taken since the port was powered, so that
  // a line with no speed of its own can be measured.
  uint64_t line_bytes_in() const { return line_bytes_in_; }
  uint64_t line_bytes_out() const { return line_bytes_out_; }
  // How many more bytes the port on this UART can hold: a line that waits for
  // room is read no further than that. The device layer sets it on open.
  void SetReceiveRoom(std::function<size_t()> room) { receive_room_ = std::move(room); }

  // The interrupt request line to the controller (OUT2 gated).
  bool IrqAsserted() const;
  // Takes what the line brought; true when something came. Written bytes
  // leave by FlushLine, after the interrupt routine has filled the
  // transmitter, so that they go out in one block and not a byte ahead.
  bool ServiceLine();
  bool HasLineInput() const { return line_in_head_ < line_in_.size() || rx_count() > 0; }
  bool WantsWrite() const { return out_len_ > 0; }
  bool WantsRead() const;  // false while the port has no room for a line that waits
  // Hands written bytes to the line; true when some left.
  bool FlushLine();
  // On a line whose descriptors tell its readiness, a read that came back
  // short or a write the line did not take all of is not tried again until
  // poll() shows input or room, or a few pumps have passed: no empty system
  // call on every pump.
  void Polled(const pollfd* fds, size_t n);
  void Pumped();
  // Bytes the line brought that the receiver could not hold are lost (an overrun).
  void DropUndelivered();

  // Passes of an interrupt routine that find the transmitter empty and refill
  // it, with nothing received, no line error and the transmit interrupt on,
  // change nothing else between them. How many bytes such passes can write
  // before the transmitter reports busy; 0 when another cause could show.
  size_t BatchTransmitRoom() const;
  // Those passes' effect on the chip: the bytes of a, then b, written to the
  // transmitter, each after the identification and line-status reads of its
  // pass. Returns the line status those reads gave.
  uint8_t BatchTransmit(const uint8_t* a, size_t na, const uint8_t* b, size_t nb);

  // Passes of an interrupt routine that each find a received byte and only
  // store it, with no line error, the receiver's interrupt on and (with the
  // FIFO on, whose passes read the line status after each byte) an empty
  // transmitter, change nothing else between them. How many received bytes
  // such passes could take; 0 when another cause could show.
  size_t BatchReceiveReady() const;
  // Those passes' effect on the chip: up to na + nb received bytes into a,
  // then b, each read as a pass reads it (the receiver refilled as it runs
  // dry), stopping before a byte that stop marks (null: none). Returns how
  // many were taken; lsr gets the line status the passes' reads saw, or-ed
  // together (0 without the FIFO: those passes read none).
  size_t BatchReceive(uint8_t* a, size_t na, uint8_t* b, size_t nb, const bool* stop, uint8_t& lsr);

  // Test hooks: line errors on the next received byte, and the raw registers.
  void InjectLineErrors(uint8_t lsr_bits) { pending_errors_ |= lsr_bits & 0x1E; }
  uint16_t divisor() const { return static_cast<uint16_t>(dll_ | (dlm_ << 8)); }
  // The chip's clock, as the baud a divisor of 1 gives: the PC's 115200, or a
  // faster one for speeds past it (see line_speed.h). Takes effect, as the
  // divisor does, when the line control is next written with DLAB off.
  uint32_t baud_clock() const { return baud_clock_; }
  void SetBaudClock(uint32_t clock) { baud_clock_ = clock ? clock : kDivisorClock; }
  // True when the line refused the speed last set.
  bool speed_refused() const { return speed_refused_; }
  uint8_t ier() const { return ier_; }
  uint8_t mcr() const { return mcr_; }
  uint8_t lcr() const { return lcr_; }
  uint8_t fcr() const { return fcr_; }
  bool fifo_on() const { return fifo_on_; }
  size_t sent_pending() const { return out_len_; }
  uint64_t batched() const { return batched_; }  // bytes written by BatchTransmit
  uint64_t batched_received() const { return batched_received_; }  // bytes taken by BatchReceive

 private:
  bool HasFifo() const { return model_ == UartModel::Uart16550 || model_ == UartModel::Uart16550A; }
  size_t RxCapacity() const { return fifo_on_ ? 16 : 1; }
  size_t rx_count() const { return rx_end_ - rx_head_; }
  void ClearReceiver();
  friend class PcHardware;
  friend uint8_t InPort(uint16_t);
  friend void OutPort(uint16_t, uint8_t);
  friend uint8_t InPort(uint16_t, uint16_t);
  friend void OutPort(uint16_t, uint16_t, uint8_t);
  // Read and Write of a chip that is there (the inline paths cache no other).
  inline __attribute__((always_inline)) uint8_t ReadPresent(uint16_t offset);
  inline __attribute__((always_inline)) void WritePresent(uint16_t offset, uint8_t value);
  void UpdateFifoBits();
  uint8_t ReadOther(uint16_t offset);
  void WriteOther(uint16_t offset, uint8_t value);
  inline void FeedReceiver();
  size_t ReadRoom() const;
  inline void WriteThr(uint8_t value);
  void SampleModemStatus();
  void NotifyFormat();
  inline uint8_t CurrentIir() const;

  uint16_t base_;
  uint8_t irq_;
  UartModel model_;
  // registers
  uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, scratch_ = 0, dll_ = 0, dlm_ = 0, fcr_ = 0;
  uint8_t msr_ = 0, lsr_errors_ = 0, pending_errors_ = 0;
  uint32_t baud_clock_ = kDivisorClock;
  bool speed_refused_ = false;
  bool fifo_on_ = false;
  uint8_t fifo_bits_ = 0;      // the top bits of the identification register
  bool thre_pending_ = true;   // THRE interrupt latched until IIR read or THR write
  bool thr_empty_ = true;
  uint8_t rx_fifo_[16] = {};
  // The receiver holds rx_fifo_[rx_head_] up to rx_end_; a byte read only
  // moves rx_head_, and an empty one reads back the byte before it, or
  // last_rbr_ once it has been cleared.
  size_t rx_head_ = 0, rx_end_ = 0;
  uint8_t last_rbr_ = 0;
  // line side
  // Read from the line, not yet in the receiver: line_in_ from line_in_head_ on.
  std::vector<uint8_t> line_in_;
  size_t line_in_head_ = 0;
  // Written by the program, not yet taken by the line: the first out_len_
  // bytes of out_ (kLineOutLimit long while powered).
  std::vector<uint8_t> out_;
  size_t out_len_ = 0;
  uint64_t line_bytes_in_ = 0, line_bytes_out_ = 0;
  size_t tx_window_ = kWireTxWindow;  // the line's TxWindow, taken at power-up
  bool wired_ = false;       // powered with a line: written bytes go somewhere
  LineBackend* line_ = nullptr;
  std::unique_ptr<LineBackend> owned_line_;
  std::function<std::unique_ptr<LineBackend>()> factory_;
  std::function<size_t()> receive_room_;
  bool powered_ = false;
  uint64_t batched_ = 0, batched_received_ = 0;
  bool may_read_ = true, may_write_ = true;  // see Polled
  int pumps_since_try_ = 0;
  size_t fd_first_ = 0, fd_count_ = 0;  // this line's entries in the last poll()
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

  inline uint8_t In(uint16_t address);
  inline void Out(uint16_t address, uint8_t value);

  bool interrupts_enabled() const { return if_; }
  void set_interrupts(bool on);
  InterruptProc vector(uint8_t v) const { return vectors_[v]; }
  void set_vector(uint8_t v, InterruptProc p) {
    vectors_[v] = p;
    batches_[v] = nullptr;
  }
  void set_batch(uint8_t v, InterruptProc p) { batches_[v] = p; }
  // Off, every pass of a routine runs by itself (the machine batches are checked against).
  void set_batching(bool on) { batching_ = on; }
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
  void AfterWait(const std::vector<pollfd>& fds) override;

  // The installed one, or null before any is made.
  static PcHardware* Installed() { return installed_; }

  // Called as lines power up and down so the pump serves us only when needed.
  void LinePowered(bool on);

 private:
  friend PcHardware& Hw();
  friend uint8_t InPort(uint16_t);
  friend void OutPort(uint16_t, uint8_t);
  friend uint8_t InPort(uint16_t, uint16_t);
  friend void OutPort(uint16_t, uint16_t, uint8_t);
  friend class SoftUart;
  static PcHardware* installed_;  // the newest constructed one
  // The installed machine's UART last addressed, for the inline paths: its
  // base (kNoFastBase when none) and the chip. Never one over a controller's port.
  static constexpr uint32_t kNoFastBase = 0x20000;  // no 16-bit address falls in its range
  static uint32_t fast_base_;
  static SoftUart* fast_uart_;
  static void ForgetFastUart() { fast_base_ = kNoFastBase, fast_uart_ = nullptr; }
  static PcHardware& MakeDefault();
  uint8_t InOther(uint16_t address);
  void OutOther(uint16_t address, uint8_t value);
  void InstallDefaults();
  SoftUart* Decode(uint16_t address);
  int PendingIrq() const;

  std::vector<std::unique_ptr<SoftUart>> uarts_;
  InterruptProc vectors_[256] = {};
  InterruptProc batches_[256] = {};
  bool batching_ = true;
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
inline PcHardware& Hw() { return PcHardware::installed_ ? *PcHardware::installed_ : PcHardware::MakeDefault(); }

// The clock of the UART at base (kDivisorClock where none is), and setting it.
uint32_t UartBaudClock(uint16_t base);
void SetUartBaudClock(uint16_t base, uint32_t clock);
// True when the line of the UART at base refused the speed last set.
bool UartSpeedRefused(uint16_t base);

// ---- the inline paths ----

inline __attribute__((always_inline)) uint8_t InPort(uint16_t address) {
  uint32_t offset = address - PcHardware::fast_base_;
  if (offset < 8u) return PcHardware::fast_uart_->ReadPresent(static_cast<uint16_t>(offset));
  return Hw().InOther(address);
}

inline __attribute__((always_inline)) void OutPort(uint16_t address, uint8_t value) {
  uint32_t offset = address - PcHardware::fast_base_;
  if (offset < 8u) return PcHardware::fast_uart_->WritePresent(static_cast<uint16_t>(offset), value);
  Hw().OutOther(address, value);
}

inline __attribute__((always_inline)) uint8_t InPort(uint16_t base, uint16_t offset) {
  if (base == PcHardware::fast_base_ && offset < 8u) return PcHardware::fast_uart_->ReadPresent(offset);
  return InPort(static_cast<uint16_t>(base + offset));
}

inline __attribute__((always_inline)) void OutPort(uint16_t base, uint16_t offset, uint8_t value) {
  if (base == PcHardware::fast_base_ && offset < 8u) return PcHardware::fast_uart_->WritePresent(offset, value);
  OutPort(static_cast<uint16_t>(base + offset), value);
}

inline uint8_t PcHardware::In(uint16_t address) {
  if (this == installed_) return InPort(address);
  return InOther(address);
}

inline void PcHardware::Out(uint16_t address, uint8_t value) {
  if (this == installed_) return OutPort(address, value);
  OutOther(address, value);
}

inline uint8_t SoftUart::CurrentIir() const {
  uint8_t fifo_bits = fifo_bits_;
  if ((ier_ & 0x04) && (lsr_errors_ & 0x1E)) return fifo_bits | 0x06;
  if ((ier_ & 0x01) && rx_count() > 0) {
    static constexpr size_t kTrigger[4] = {1, 4, 8, 14};
    bool below_trigger = fifo_on_ && rx_count() < kTrigger[fcr_ >> 6];
    return fifo_bits | (below_trigger ? 0x0C : 0x04);  // a character time-out below the trigger
  }
  if ((ier_ & 0x02) && thre_pending_) return fifo_bits | 0x02;
  if ((ier_ & 0x08) && (msr_ & 0x0F)) return fifo_bits;
  return fifo_bits | 0x01;
}

inline void SoftUart::WriteThr(uint8_t value) {
  if (!wired_) {  // nothing on the line side: the byte leaves into nowhere
    thr_empty_ = true;
    thre_pending_ = true;
    return;
  }
  // A byte stored through a byte pointer may alias any member, so the
  // members are read before it and written after it.
  size_t len = out_len_;
  bool empty = len + 1 < tx_window_;
  if (len < kLineOutLimit) {
    out_.data()[len] = value;
    out_len_ = len + 1;
  } else {
    empty = len < tx_window_;
  }
  thr_empty_ = empty;
  thre_pending_ = empty;
}

inline void SoftUart::FeedReceiver() {
  size_t capacity = RxCapacity();
  size_t first = rx_head_, count = rx_end_ - first, head = line_in_head_, held = line_in_.size();
  if (count >= capacity || head >= held) return;
  lsr_errors_ |= pending_errors_;
  pending_errors_ = 0;
  // The held bytes move to the front first, so the receiver is read
  // without wrapping.
  const uint8_t* in = line_in_.data();
  uint8_t* fifo = rx_fifo_;
  if (first > 0)
    for (size_t i = 0; i < count; ++i) fifo[i] = fifo[first + i];
  size_t n = std::min(capacity - count, held - head);
  if (n == 1)
    fifo[count] = in[head];  // no FIFO: a call would cost more than the byte
  else
    std::memcpy(fifo + count, in + head, n);
  head += n;
  rx_head_ = 0;
  rx_end_ = count + n;
  if (head == held) {  // all taken: start over at the front
    line_in_.clear();
    head = 0;
  }
  line_in_head_ = head;
}

inline uint8_t SoftUart::ReadPresent(uint16_t offset) {
  if (offset == kRegLsr) {
    if (!thr_empty_) FlushLine();
    uint8_t v = static_cast<uint8_t>((rx_head_ != rx_end_ ? 0x01 : 0x00) | (lsr_errors_ & 0x1E) |
                                     (thr_empty_ ? 0x60 : 0x00));
    lsr_errors_ = 0;
    return v;
  }
  if (offset == kRegIir) {
    uint8_t v = CurrentIir();
    if ((v & 0x0F) == 0x02) thre_pending_ = false;
    return v;
  }
  if (offset == kRegData && !(lcr_ & 0x80)) {
    size_t h = rx_head_;
    if (h == rx_end_) return h > 0 ? rx_fifo_[h - 1] : last_rbr_;
    uint8_t c = rx_fifo_[h];
    rx_head_ = ++h;
    // The line refills the receiver as it runs dry: a topping-up after every
    // byte cost more than the byte's own way.
    if (h == rx_end_ && line_in_head_ < line_in_.size()) FeedReceiver();
    return c;
  }
  return ReadOther(offset);
}

inline void SoftUart::WritePresent(uint16_t offset, uint8_t value) {
  if (!(lcr_ & 0x80)) {
    if (offset == kRegData) return WriteThr(value);
    if (offset == kRegIer) {
      if (value == ier_) return;  // the routine rewrites the same value for every byte
      bool had_thre = ier_ & 0x02;
      ier_ = value & 0x0F;
      if (!had_thre && (ier_ & 0x02) && thr_empty_) thre_pending_ = true;  // a fresh edge
      return;
    }
  }
  WriteOther(offset, value);
}
