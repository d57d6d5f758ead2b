#include "platform/idle.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/exit_steps.h"

namespace plat {

void EventPump::Add(IdleSource* source) {
  if (std::find(sources_.begin(), sources_.end(), source) == sources_.end()) sources_.push_back(source);
}

void EventPump::Remove(IdleSource* source) {
  sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

void EventPump::Pump() {
  if (in_pump_) return;  // a source's service routine may wait too; never recurse
  CheckTermination();
  in_pump_ = true;
  serving_ = sources_;  // a source may remove itself while being serviced
  for (IdleSource* s : serving_)
    if (std::find(sources_.begin(), sources_.end(), s) != sources_.end()) s->Service();
  in_pump_ = false;
}

void EventPump::Idle(int max_ms) {
  Pump();
  if (woken_) {
    woken_ = false;
    return;
  }
  std::vector<pollfd>& fds = wait_fds_;
  fds.clear();
  int wait = max_ms;
  for (IdleSource* s : sources_) {
    s->CollectFds(fds);
    int d = s->NextDeadlineMs();
    if (d >= 0 && (wait < 0 || d < wait)) wait = d;
  }
  if (int wake = SignalWakeFd(); wake >= 0) fds.push_back({wake, POLLIN, 0});
  for (IdleSource* s : sources_) {
    int limit = s->BeforeWait(max_ms);
    if (limit >= 0 && (wait < 0 || limit < wait)) wait = limit;
  }
  clock_.Wait(fds, wait);
  for (IdleSource* s : sources_) s->AfterWait(fds);
  DrainSignalWake();
  Pump();
  woken_ = false;
}

}  // namespace plat
