// The one idle step of the programs. Every wait (key checks, port checks,
// timers, delays) comes down to Pump() or Idle(): Pump() services every
// source once without blocking; Idle() also blocks in poll() on the sources'
// descriptors until one is ready, a deadline is due or the caller's limit
// passes, so a waiting program uses no CPU.
// A termination signal (SIGTERM, SIGHUP, SIGQUIT, ...) is acted on here, in ordinary code.
#pragma once
#include <poll.h>

#include <vector>

namespace plat {

class Clock;

// A wait with no time limit: it ends on descriptor activity, a source's
// deadline or a signal.
constexpr int kWaitForEvent = -1;

class IdleSource {
 public:
  virtual ~IdleSource() = default;
  // Descriptors to wait on (appended to fds).
  virtual void CollectFds(std::vector<pollfd>& fds) { (void)fds; }
  // Moves whatever is ready without blocking (read input, write output,
  // raise interrupts). Called on every pump.
  virtual void Service() = 0;
  // Milliseconds until this source must be serviced even without descriptor
  // activity (a guard time, a pending byte); -1 when it has no such need.
  virtual int NextDeadlineMs() { return -1; }
  // Called just before the pump blocks, with the caller's limit on the wait
  // (0: the caller will not wait; kWaitForEvent: none). Returns the longest
  // this source lets the wait last (kWaitForEvent: no limit). The renderer
  // brings the terminal up to date here, so what was drawn is seen while the
  // program waits; under a flood it asks for a short wait instead, to see
  // whether more comes before it draws.
  virtual int BeforeWait(int max_ms) {
    (void)max_ms;
    return kWaitForEvent;
  }
  // Called after the wait with what poll() found on every source's descriptors
  // (this source's where its CollectFds put them).
  virtual void AfterWait(const std::vector<pollfd>& fds) { (void)fds; }
};

// Every wait may run inside a source's Service (a line that asks the user
// while it opens): the pump then services every source but the busy ones,
// and waits on their descriptors and deadlines alone.
class EventPump {
 public:
  explicit EventPump(Clock& clock) : clock_(clock) {}
  void Add(IdleSource* source);
  void Remove(IdleSource* source);
  void Pump();
  // Pump, then wait at most max_ms (kWaitForEvent: no limit) for descriptor
  // activity or a deadline, then pump again.
  void Idle(int max_ms);
  void Wake() { woken_ = true; }  // a source made progress: the next Idle returns at once

 private:
  Clock& clock_;
  std::vector<IdleSource*> sources_;
  bool Busy(IdleSource* source) const;
  // Kept between calls, so that a pump or a wait allocates nothing.
  std::vector<IdleSource*> serving_;
  std::vector<pollfd> wait_fds_;
  // Sources whose Service is running now: a wait inside one of them (a
  // line's question to the user) services and waits on all the others.
  std::vector<IdleSource*> busy_;
  bool woken_ = false;
};

}  // namespace plat
