#include "platform/serial/pc_hardware.h"

#include <algorithm>
#include <cstring>

#include "platform/serial/lines.h"
#include "platform/machine.h"

namespace {

// Where the serial cards of a PC sit, COM1 .. COM8.
constexpr uint16_t kCardBase[8] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
constexpr uint8_t kCardIrq[8] = {4, 3, 4, 3, 3, 3, 3, 3};

constexpr size_t kReadBlock = 4096;
// Pumps after which a line that showed neither input nor room is tried anyway,
// for a caller that pumps without ever waiting in poll().
constexpr int kRetryPumps = 16;
constexpr int kMaxInterruptRounds = 16;
constexpr int kFullPortSliceMs = 20;  // how soon a full port looks at its line again

uint8_t VectorOfIrq(uint8_t irq) { return irq < 8 ? static_cast<uint8_t>(0x08 + irq) : static_cast<uint8_t>(0x70 + irq - 8); }

}  // namespace

// ---------------------------------------------------------------- CPU, I/O

CpuFlags DisableInterrupts() {
  PcHardware& hw = Hw();
  bool was = hw.interrupts_enabled();
  hw.set_interrupts(false);
  return was;
}

void RestoreInterrupts(CpuFlags previous) { Hw().set_interrupts(previous); }
bool InterruptsEnabled() { return Hw().interrupts_enabled(); }
InterruptProc GetIntVec(uint8_t vector) { return Hw().vector(vector); }
void SetIntVec(uint8_t vector, InterruptProc proc) { Hw().set_vector(vector, proc); }
void SetIntBatch(uint8_t vector, InterruptProc batch) { Hw().set_batch(vector, batch); }

// ---------------------------------------------------------------- SoftUart

SoftUart::SoftUart(uint16_t base, uint8_t irq, UartModel model) : base_(base), irq_(irq), model_(model) {}

SoftUart::~SoftUart() {
  PowerDown();
  if (PcHardware::fast_uart_ == this) PcHardware::ForgetFastUart();
}

void SoftUart::SetModel(UartModel model) {
  model_ = model;
  UpdateFifoBits();
  if (PcHardware::fast_uart_ == this) PcHardware::ForgetFastUart();  // a chip taken away is looked up again
}

void SoftUart::UpdateFifoBits() {
  fifo_bits_ = fifo_on_ ? (model_ == UartModel::Uart16550A ? 0xC0 : 0x80) : 0x00;
}

void SoftUart::UseLine(LineBackend* line) {
  PowerDown();
  owned_line_.reset();
  factory_ = nullptr;
  line_ = line;
}

void SoftUart::UseLine(std::unique_ptr<LineBackend> line) {
  PowerDown();
  factory_ = nullptr;
  owned_line_ = std::move(line);
  line_ = owned_line_.get();
}

void SoftUart::UseLineFactory(std::function<std::unique_ptr<LineBackend>()> factory) {
  PowerDown();
  owned_line_.reset();
  line_ = nullptr;
  factory_ = std::move(factory);
}

bool SoftUart::PowerUp(std::string& error) {
  if (powered_) return true;
  if (factory_) {
    owned_line_ = factory_();
    line_ = owned_line_.get();
    if (!line_) {
      error = "no line for this port";
      return false;
    }
  }
  if (!line_) {
    error = "no line for this port";
    return false;
  }
  if (!line_->Open(error)) {
    if (factory_) {
      owned_line_.reset();
      line_ = nullptr;
    }
    return false;
  }
  powered_ = true;
  wired_ = true;
  line_bytes_in_ = line_bytes_out_ = 0;
  may_read_ = may_write_ = true;
  line_in_.clear();
  line_in_head_ = 0;
  out_.assign(kLineOutLimit, 0);
  out_len_ = 0;
  tx_window_ = std::max<size_t>(line_->TxWindow(), 1);
  ClearReceiver();
  thr_empty_ = true;
  line_->SetModemControl(mcr_ & 0x03);
  NotifyFormat();
  msr_ = static_cast<uint8_t>(line_->ModemStatus() & 0xF0);
  Hw().LinePowered(true);
  return true;
}

void SoftUart::PowerDown() {
  if (!powered_) return;
  may_write_ = true;
  FlushLine();  // what the port sent last goes out if the line takes it
  powered_ = false;
  wired_ = false;
  receive_room_ = nullptr;
  if (line_) line_->Close();
  if (factory_) {
    owned_line_.reset();
    line_ = nullptr;
  }
  line_in_.clear();
  line_in_head_ = 0;
  out_.clear();
  out_.shrink_to_fit();
  out_len_ = 0;
  thr_empty_ = true;
  msr_ &= 0x0F;
  if (PcHardware* hw = PcHardware::Installed()) hw->LinePowered(false);
}

bool SoftUart::IrqAsserted() const {
  if (model_ == UartModel::None || !(mcr_ & 0x08) || (mcr_ & 0x10)) return false;
  return !(CurrentIir() & 0x01);
}

void SoftUart::SampleModemStatus() {
  uint8_t now = (powered_ && line_) ? static_cast<uint8_t>(line_->ModemStatus() & 0xF0) : 0;
  uint8_t old = msr_ & 0xF0;
  uint8_t delta = msr_ & 0x0F;
  if ((now ^ old) & 0x10) delta |= 0x01;
  if ((now ^ old) & 0x20) delta |= 0x02;
  if ((old & 0x40) && !(now & 0x40)) delta |= 0x04;  // ring indicator's trailing edge
  if ((now ^ old) & 0x80) delta |= 0x08;
  msr_ = static_cast<uint8_t>(now | delta);
}

void SoftUart::NotifyFormat() {
  if (!powered_ || !line_) return;
  speed_refused_ = !line_->SetLineFormat(ClockedRate(baud_clock_, divisor()), lcr_ & 0x7F);
}

bool SoftUart::FlushLine() {
  if (!wired_ || out_len_ == 0 || !may_write_) return false;
  size_t n = line_->Write(out_.data(), out_len_);
  if (n > out_len_) n = out_len_;
  if (n < out_len_ && line_->ReadinessOnFds()) may_write_ = false;
  if (n > 0) {
    std::memmove(out_.data(), out_.data() + n, out_len_ - n);
    out_len_ -= n;
    line_bytes_out_ += n;
  }
  if (!thr_empty_ && out_len_ < tx_window_) {
    thr_empty_ = true;
    thre_pending_ = true;
  }
  return n > 0;
}

void SoftUart::Polled(const pollfd* fds, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (fds[i].revents & (POLLIN | POLLPRI | POLLHUP | POLLERR | POLLNVAL)) may_read_ = true;
    if (fds[i].revents & (POLLOUT | POLLHUP | POLLERR | POLLNVAL)) may_write_ = true;
  }
  if (may_read_ && may_write_) pumps_since_try_ = 0;
}

void SoftUart::Pumped() {
  if (may_read_ && may_write_) return;
  if (++pumps_since_try_ >= kRetryPumps) {
    may_read_ = may_write_ = true;
    pumps_since_try_ = 0;
  }
}

void SoftUart::ClearReceiver() {
  if (rx_head_ > 0) last_rbr_ = rx_fifo_[rx_head_ - 1];
  rx_head_ = rx_end_ = 0;
}

bool SoftUart::ServiceLine() {
  if (!powered_ || !line_) return false;
  bool moved = false;
  line_->Service();
  SampleModemStatus();
  uint8_t buf[kReadBlock];
  size_t room = may_read_ ? std::min(kReadBlock, ReadRoom()) : 0;
  size_t n = room ? line_->Read(buf, room) : 0;
  if (room && n < room && line_->ReadinessOnFds()) may_read_ = false;
  if (n > 0) {
    if (line_in_head_ > 0 && line_in_head_ >= line_in_.size() / 2) {  // keep the held bytes at the front
      line_in_.erase(line_in_.begin(), line_in_.begin() + static_cast<std::ptrdiff_t>(line_in_head_));
      line_in_head_ = 0;
    }
    line_in_.insert(line_in_.end(), buf, buf + n);
    line_bytes_in_ += n;
    moved = true;
  }
  FeedReceiver();
  return moved;
}

size_t SoftUart::ReadRoom() const {
  if (!receive_room_ || !line_ || !line_->WaitsForRoom()) return SIZE_MAX;
  size_t free = receive_room_();
  size_t held = line_in_.size() - line_in_head_ + rx_count();
  return free > held ? free - held : 0;
}

bool SoftUart::WantsRead() const { return ReadRoom() > 0; }

void SoftUart::DropUndelivered() {
  // The line does not wait for a receiver nobody empties.
  if (line_in_head_ < line_in_.size()) {
    line_in_.clear();
    line_in_head_ = 0;
    lsr_errors_ |= 0x02;
  }
}

size_t SoftUart::BatchTransmitRoom() const {
  if (model_ == UartModel::None || !wired_ || (lcr_ & 0x80) || ier_ != 0x0F) return 0;
  if (!thre_pending_ || !thr_empty_ || rx_count() > 0 || (lsr_errors_ & 0x1E)) return 0;
  size_t limit = std::min(tx_window_, kLineOutLimit);
  return out_len_ < limit ? limit - out_len_ : 0;
}

uint8_t SoftUart::BatchTransmit(const uint8_t* a, size_t na, const uint8_t* b, size_t nb) {
  std::memcpy(out_.data() + out_len_, a, na);
  std::memcpy(out_.data() + out_len_ + na, b, nb);
  out_len_ += na + nb;
  batched_ += na + nb;
  thr_empty_ = thre_pending_ = out_len_ < tx_window_;
  // What each pass's line-status read saw: an empty transmitter, nothing more.
  lsr_errors_ = 0;
  return 0x60;
}

size_t SoftUart::BatchReceiveReady() const {
  if (model_ == UartModel::None || (lcr_ & 0x80) || !(ier_ & 0x01)) return 0;
  if ((lsr_errors_ & 0x1E) || pending_errors_) return 0;
  if ((fifo_bits_ & 0xC0) && !thr_empty_) return 0;  // a status read would flush the transmitter
  return rx_count() + (line_in_.size() - line_in_head_);
}

size_t SoftUart::BatchReceive(uint8_t* a, size_t na, uint8_t* b, size_t nb, const bool* stop, uint8_t& lsr) {
  size_t want = na + nb, taken = 0;
  bool stopped = false;
  while (taken < want && rx_head_ != rx_end_ && !stopped) {
    const uint8_t* from = rx_fifo_ + rx_head_;
    size_t k = std::min(rx_end_ - rx_head_, want - taken);
    if (stop)
      for (size_t i = 0; i < k; ++i)
        if (stop[from[i]]) {
          k = i;
          stopped = true;
          break;
        }
    size_t to_a = taken < na ? std::min(k, na - taken) : 0;
    if (to_a > 0) std::memcpy(a + taken, from, to_a);
    if (k > to_a) std::memcpy(b + (taken + to_a - na), from + to_a, k - to_a);
    rx_head_ += k;
    taken += k;
    // As a read of the last byte does: the line refills the receiver.
    if (rx_head_ == rx_end_ && line_in_head_ < line_in_.size()) FeedReceiver();
  }
  batched_received_ += taken;
  // Each pass's status read after its byte: the transmitter empty, and data
  // ready while another byte followed.
  lsr = 0;
  if ((fifo_bits_ & 0xC0) && taken > 0)
    lsr = static_cast<uint8_t>(0x60 | ((taken > 1 || rx_head_ != rx_end_) ? 0x01 : 0));
  return taken;
}

uint8_t SoftUart::ReadOther(uint16_t offset) {
  switch (offset) {
    case kRegData:
      return dll_;  // the divisor latch (the receiver is read inline)
    case kRegIer:
      if (lcr_ & 0x80) return dlm_;
      return ier_;
    case kRegLcr:
      return lcr_;
    case kRegMcr:
      return mcr_;
    case kRegMsr: {
      SampleModemStatus();
      uint8_t v = msr_;
      msr_ &= 0xF0;
      return v;
    }
    case kRegScratch:
      return model_ == UartModel::Uart8250B ? 0xFF : scratch_;
    default:
      return 0xFF;
  }
}

void SoftUart::WriteOther(uint16_t offset, uint8_t value) {
  switch (offset) {
    case kRegData:
      dll_ = value;  // the divisor latch (the transmitter is written inline)
      break;
    case kRegIer:
      dlm_ = value;
      break;
    case kRegFcr:
      if (!HasFifo()) break;
      if ((value & 0x01) != (fcr_ & 0x01) || (value & 0x02)) ClearReceiver();
      fifo_on_ = value & 0x01;
      fcr_ = value & 0xC1;
      UpdateFifoBits();
      break;
    case kRegLcr: {
      bool break_on = !(lcr_ & 0x40) && (value & 0x40);
      lcr_ = value;
      if (break_on && powered_ && line_) line_->SendBreak();
      if (!(lcr_ & 0x80)) NotifyFormat();
      break;
    }
    case kRegMcr: {
      uint8_t old = mcr_;
      mcr_ = value & 0x1F;
      if (((old ^ mcr_) & 0x03) && powered_ && line_) line_->SetModemControl(mcr_ & 0x03);
      break;
    }
    case kRegScratch:
      if (model_ != UartModel::Uart8250B) scratch_ = value;
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- PcHardware

PcHardware::PcHardware() : PcHardware(true) { InstallDefaults(); }

PcHardware* PcHardware::installed_ = nullptr;
uint32_t PcHardware::fast_base_ = PcHardware::kNoFastBase;
SoftUart* PcHardware::fast_uart_ = nullptr;

PcHardware::PcHardware(bool) {
  previous_ = installed_;
  installed_ = this;
  ForgetFastUart();
}

PcHardware::~PcHardware() {
  for (auto& u : uarts_) u->PowerDown();
  uarts_.clear();
  if (pump_ && plat::HasMachine()) plat::M().pump.Remove(this);
  if (installed_ == this) installed_ = previous_;
  ForgetFastUart();
}

void PcHardware::InstallDefaults() {
  for (uint8_t i = 0; i < 8; ++i) {
    SoftUart& u = InstallUart(kCardBase[i], kCardIrq[i]);
    u.UseLineFactory([i] { return CreateLineFromEnvironment(i); });
  }
}

SoftUart& PcHardware::InstallUart(uint16_t base, uint8_t irq, UartModel model) {
  RemoveUart(base);
  uarts_.push_back(std::make_unique<SoftUart>(base, irq, model));
  if (this == installed_) ForgetFastUart();
  return *uarts_.back();
}

SoftUart& PcHardware::InstallCom(uint8_t com_index, UartModel model) {
  return InstallUart(kCardBase[com_index & 7], kCardIrq[com_index & 7], model);
}

void PcHardware::RemoveUart(uint16_t base) {
  if (this == installed_) ForgetFastUart();
  uarts_.erase(std::remove_if(uarts_.begin(), uarts_.end(), [base](const auto& u) { return u->base() == base; }),
               uarts_.end());
}

SoftUart* PcHardware::UartAt(uint16_t base) {
  for (auto& u : uarts_)
    if (u->base() == base) return u.get();
  return nullptr;
}

SoftUart* PcHardware::ComUart(uint8_t com_index) { return UartAt(kCardBase[com_index & 7]); }

SoftUart* PcHardware::Decode(uint16_t address) {
  for (auto& u : uarts_) {
    uint16_t base = u->base();
    if (static_cast<uint16_t>(address - base) >= 8u) continue;
    // The inline path tries the last UART first, so it must not hide a controller.
    auto covers = [base](uint16_t port) { return static_cast<uint16_t>(port - base) < 8u; };
    bool over_controller = covers(kPic1Command) || covers(kPic1Mask) || covers(kPic2Command) || covers(kPic2Mask);
    if (this == installed_ && !over_controller && u->model() != UartModel::None) {
      fast_base_ = base;
      fast_uart_ = u.get();
    }
    return u.get();
  }
  return nullptr;
}

uint8_t PcHardware::InOther(uint16_t address) {
  switch (address) {
    case kPic1Mask: return pic_mask_[0];
    case kPic2Mask: return pic_mask_[1];
    case kPic1Command: return pic_in_service_[0];
    case kPic2Command: return pic_in_service_[1];
    default: break;
  }
  if (SoftUart* u = Decode(address)) return u->Read(static_cast<uint16_t>(address - u->base()));
  return 0xFF;  // nothing answers on the bus
}

void PcHardware::OutOther(uint16_t address, uint8_t value) {
  switch (address) {
    case kPic1Mask: pic_mask_[0] = value; return;
    case kPic2Mask: pic_mask_[1] = value; return;
    case kPic1Command:
    case kPic2Command:
      if (value == kPicEoi) {  // non-specific: the highest-priority request in service ends
        uint8_t& is = pic_in_service_[address == kPic1Command ? 0 : 1];
        is &= static_cast<uint8_t>(is - 1);
      }
      return;
    default: break;
  }
  if (SoftUart* u = Decode(address)) u->Write(static_cast<uint16_t>(address - u->base()), value);
}

void PcHardware::set_interrupts(bool on) { if_ = on; }

int PcHardware::PendingIrq() const {
  uint16_t requests = 0;
  for (const auto& u : uarts_)
    if (u->irq() < 16 && u->IrqAsserted()) requests |= static_cast<uint16_t>(1u << u->irq());
  for (int irq = 0; irq < 16; ++irq) {
    if (!(requests & (1u << irq))) continue;
    if (irq < 8) {
      if (pic_mask_[0] & (1u << irq)) continue;
      if (pic_in_service_[0] & ((2u << irq) - 1)) continue;  // same or higher priority in service
    } else {
      if ((pic_mask_[0] & 0x04) || (pic_mask_[1] & (1u << (irq - 8)))) continue;
      if ((pic_in_service_[0] & 0x07) || (pic_in_service_[1] & ((2u << (irq - 8)) - 1))) continue;
    }
    return irq;
  }
  return -1;
}

bool PcHardware::DeliverInterrupts() {
  if (!if_ || in_interrupt_) return false;
  bool any = false;
  for (int round = 0; round < kMaxInterruptRounds; ++round) {
    int irq = PendingIrq();
    if (irq < 0) break;
    InterruptProc proc = vectors_[VectorOfIrq(static_cast<uint8_t>(irq))];
    if (!proc) break;  // nobody serves it: the request stays pending
    if (irq < 8) {
      pic_in_service_[0] |= static_cast<uint8_t>(1u << irq);
    } else {
      pic_in_service_[1] |= static_cast<uint8_t>(1u << (irq - 8));
      pic_in_service_[0] |= 0x04;
    }
    if_ = false;  // the CPU enters a handler with interrupts off and returns with them on
    in_interrupt_ = true;
    InterruptProc batch = batches_[VectorOfIrq(static_cast<uint8_t>(irq))];
    if (batch && batching_) batch();
    proc();
    in_interrupt_ = false;
    if_ = true;
    any = true;
  }
  return any;
}

void PcHardware::Service() {
  // With interrupts off the bytes wait in the lines: nothing could take them.
  if (powered_lines_ == 0 || !if_ || in_interrupt_) return;
  bool moved = false;
  for (auto& u : uarts_) {
    u->Pumped();
    moved |= u->ServiceLine();
  }
  // The routine fills the transmitters, the lines take it, until neither moves.
  for (int round = 0; round < kMaxInterruptRounds; ++round) {
    bool ran = DeliverInterrupts();
    bool flushed = false;
    for (auto& u : uarts_) flushed |= u->FlushLine();
    moved |= flushed;
    if (!ran && !flushed) break;
  }
  for (auto& u : uarts_)
    if (u->powered()) u->DropUndelivered();
  DeliverInterrupts();  // the overrun, if any
  for (auto& u : uarts_) moved |= u->FlushLine();
  // A wait that this pump already gave something to (bytes in, room out)
  // does not block: its caller looks again first.
  if (moved && pump_) pump_->Wake();
}

void PcHardware::CollectFds(std::vector<pollfd>& fds) {
  for (auto& u : uarts_) {
    u->fd_first_ = u->fd_count_ = 0;
    if (!u->powered() || !u->line()) continue;
    size_t first = fds.size();
    u->line()->CollectFds(fds, u->WantsWrite());
    u->fd_first_ = first;
    u->fd_count_ = fds.size() - first;
    // A full port does not wait for input it cannot take.
    if (!u->WantsRead())
      for (size_t i = first; i < fds.size(); ++i) fds[i].events &= static_cast<short>(~POLLIN);
  }
}

void PcHardware::AfterWait(const std::vector<pollfd>& fds) {
  for (auto& u : uarts_)
    if (u->fd_count_ > 0 && u->fd_first_ + u->fd_count_ <= fds.size()) u->Polled(&fds[u->fd_first_], u->fd_count_);
}

int PcHardware::NextDeadlineMs() {
  int best = -1;
  for (auto& u : uarts_) {
    if (!u->powered() || !u->line()) continue;
    int d = u->line()->NextDeadlineMs();
    // "Due now" from a line whose port is full is input it cannot take: waking
    // for it at once would spin while the program is busy elsewhere.
    if (d == 0 && !u->WantsRead()) d = kFullPortSliceMs;
    if (d >= 0 && (best < 0 || d < best)) best = d;
  }
  return best;
}

void PcHardware::LinePowered(bool on) {
  if (on) {
    ++powered_lines_;
    pump_ = &plat::M().pump;
    pump_->Add(this);
  } else if (powered_lines_ > 0 && --powered_lines_ == 0) {
    if (pump_ && plat::HasMachine()) plat::M().pump.Remove(this);
    pump_ = nullptr;
  }
}

PcHardware& PcHardware::MakeDefault() {
  static PcHardware* fallback = new PcHardware();  // the program's own, for its whole run
  (void)fallback;
  return *installed_;
}

uint32_t UartBaudClock(uint16_t base) {
  SoftUart* uart = Hw().UartAt(base);
  return uart ? uart->baud_clock() : kDivisorClock;
}

void SetUartBaudClock(uint16_t base, uint32_t clock) {
  if (SoftUart* uart = Hw().UartAt(base)) uart->SetBaudClock(clock);
}

bool UartSpeedRefused(uint16_t base) {
  SoftUart* uart = Hw().UartAt(base);
  return uart && uart->speed_refused();
}
