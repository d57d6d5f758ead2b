#include <algorithm>
#include <cmath>

#include "platform/serial/lines.h"
#include "platform/machine.h"

struct MemoryLinePair::Direction {
  std::deque<uint8_t> bytes;
  Faults faults;
  bool faulty = false;
  std::mt19937 rng{1};
  FaultCounts counts;
  double credit = 0;  // bytes the line rate allows now
  uint64_t last_ms = 0;
  bool clock_started = false;
};

class MemoryLinePair::EndPoint : public LineBackend {
 public:
  EndPoint(MemoryLinePair& pair, int side) : pair_(pair), side_(side) {}

  bool Open(std::string& error) override {
    if (open_) {
      error = "memory line end in use";
      return false;
    }
    open_ = true;
    return true;
  }
  void Close() override { open_ = false; }
  size_t Read(uint8_t* buf, size_t max) override { return unplugged_ ? 0 : pair_.Receive(side_, buf, max); }
  size_t Write(const uint8_t* buf, size_t n) override { return unplugged_ ? 0 : pair_.Send(side_, buf, n); }
  bool WaitsForRoom() const override { return false; }
  size_t TxWindow() const override { return std::max<size_t>(pair_.capacity_ / 4, 1); }
  void SetModemControl(uint8_t mcr) override { outputs_ = mcr & (kLineDtr | kLineRts); }
  uint8_t ModemStatus() override { return unplugged_ ? 0 : pair_.Inputs(side_); }
  void SendBreak() override { ++breaks_; }
  int NextDeadlineMs() override { return pair_.DeadlineFor(side_); }
  LineFault Fault() override { return unplugged_ ? LineFault::kRead : LineFault::kNone; }
  std::string Name() const override { return side_ == 0 ? "memory line A" : "memory line B"; }

  bool open_ = false;
  bool unplugged_ = false;
  uint8_t outputs_ = kLineDtr | kLineRts;
  uint8_t force_mask_ = 0, force_value_ = 0;
  uint64_t breaks_ = 0;

 private:
  MemoryLinePair& pair_;
  int side_;
};

MemoryLinePair::MemoryLinePair(size_t wire_capacity) : capacity_(std::max<size_t>(wire_capacity, 1)) {
  for (int s = 0; s < 2; ++s) {
    wire_[s] = std::make_unique<Direction>();
    ends_[s] = std::make_unique<EndPoint>(*this, s);
  }
}

MemoryLinePair::~MemoryLinePair() = default;

LineBackend* MemoryLinePair::End(int side) { return ends_[side & 1].get(); }

void MemoryLinePair::Feed(int side, std::string_view bytes) {
  auto& q = wire_[(side & 1) ^ 1]->bytes;
  q.insert(q.end(), bytes.begin(), bytes.end());
}

std::string MemoryLinePair::Take(int side) {
  auto& q = wire_[side & 1]->bytes;
  std::string out(q.begin(), q.end());
  q.clear();
  return out;
}

size_t MemoryLinePair::InFlight(int toward_side) const { return wire_[toward_side & 1]->bytes.size(); }

uint8_t MemoryLinePair::Outputs(int side) const { return ends_[side & 1]->outputs_; }
void MemoryLinePair::SetOutputs(int side, uint8_t dtr_rts) { ends_[side & 1]->outputs_ = dtr_rts & 3; }

void MemoryLinePair::ForceInputs(int side, uint8_t mask, uint8_t value) {
  ends_[side & 1]->force_mask_ = mask & 0xF0;
  ends_[side & 1]->force_value_ = value & 0xF0;
}

uint8_t MemoryLinePair::Inputs(int side) const {
  const EndPoint& far = *ends_[(side & 1) ^ 1];
  const EndPoint& near = *ends_[side & 1];
  uint8_t wired = 0;
  if (far.outputs_ & kLineRts) wired |= kLineCts;
  if (far.outputs_ & kLineDtr) wired |= kLineDsr | kLineDcd;
  return static_cast<uint8_t>((wired & ~near.force_mask_) | (near.force_value_ & near.force_mask_));
}

void MemoryLinePair::SetRate(uint32_t bytes_per_second) { rate_ = bytes_per_second; }

void MemoryLinePair::SetFaults(int side, const Faults& faults) {
  for (int s = 0; s < 2; ++s) {
    if (side >= 0 && s != side) continue;
    Direction& d = *wire_[s ^ 1];  // what s sends travels toward the other side
    d.faults = faults;
    d.faulty = faults.drop > 0 || faults.change > 0 || faults.duplicate > 0;
    d.rng.seed(faults.seed + static_cast<uint32_t>(s));
  }
}

MemoryLinePair::FaultCounts MemoryLinePair::Counts(int side) const { return wire_[(side & 1) ^ 1]->counts; }
uint64_t MemoryLinePair::Breaks(int side) const { return ends_[side & 1]->breaks_; }
void MemoryLinePair::Unplug(int side) { ends_[side & 1]->unplugged_ = true; }

size_t MemoryLinePair::Send(int side, const uint8_t* buf, size_t n) {
  Direction& d = *wire_[(side & 1) ^ 1];
  size_t taken = 0;
  if (!d.faulty) {
    taken = std::min(n, capacity_ > d.bytes.size() ? capacity_ - d.bytes.size() : 0);
    d.bytes.insert(d.bytes.end(), buf, buf + taken);
    return taken;
  }
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  while (taken < n && d.bytes.size() + 2 <= capacity_ + 1) {
    uint8_t c = buf[taken++];
    if (chance(d.rng) < d.faults.drop) {
      ++d.counts.dropped;
      continue;
    }
    if (chance(d.rng) < d.faults.change) {
      c ^= static_cast<uint8_t>(1u + d.rng() % 255u);  // never the same byte
      ++d.counts.changed;
    }
    d.bytes.push_back(c);
    if (chance(d.rng) < d.faults.duplicate) {
      d.bytes.push_back(c);
      ++d.counts.doubled;
    }
  }
  return taken;
}

size_t MemoryLinePair::Receive(int side, uint8_t* buf, size_t max) {
  Direction& d = *wire_[side & 1];
  if (d.bytes.empty()) return 0;
  size_t n = std::min(max, d.bytes.size());
  if (rate_ > 0) {
    uint64_t now = plat::M().clock->NowMs();
    if (!d.clock_started) {
      d.clock_started = true;
      d.last_ms = now;
      d.credit = 1;  // the first byte is on its way already
    }
    d.credit = std::min<double>(d.credit + static_cast<double>(now - d.last_ms) * rate_ / 1000.0,
                                static_cast<double>(capacity_) + 1);
    d.last_ms = now;
    n = std::min(n, static_cast<size_t>(d.credit));
    d.credit -= static_cast<double>(n);
  }
  std::copy_n(d.bytes.begin(), n, buf);
  d.bytes.erase(d.bytes.begin(), d.bytes.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

int MemoryLinePair::DeadlineFor(int side) const {
  const Direction& d = *wire_[side & 1];
  if (d.bytes.empty()) return -1;
  if (rate_ == 0 || !d.clock_started) return 0;
  double need = 1.0 - d.credit;
  if (need <= 0) return 0;
  return static_cast<int>(std::ceil(need * 1000.0 / rate_));
}
