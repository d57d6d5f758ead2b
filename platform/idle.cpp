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

bool EventPump::Busy(IdleSource* source) const {
  return std::find(busy_.begin(), busy_.end(), source) != busy_.end();
}

void EventPump::Pump() {
  CheckTermination();
  // A source may remove itself while being serviced; a pump inside a
  // source's service needs a list of its own.
  std::vector<IdleSource*> nested;
  std::vector<IdleSource*>& serving = busy_.empty() ? serving_ : nested;
  serving = sources_;
  for (IdleSource* s : serving) {
    if (Busy(s) || std::find(sources_.begin(), sources_.end(), s) == sources_.end()) continue;
    busy_.push_back(s);
    s->Service();
    busy_.erase(std::find(busy_.begin(), busy_.end(), s));
  }
}

void EventPump::Idle(int max_ms) {
  Pump();
  if (woken_) {
    woken_ = false;
    return;
  }
  std::vector<pollfd> nested;
  std::vector<pollfd>& fds = busy_.empty() ? wait_fds_ : nested;
  fds.clear();
  int wait = max_ms;
  for (IdleSource* s : sources_) {
    if (Busy(s)) continue;
    s->CollectFds(fds);
    int d = s->NextDeadlineMs();
    if (d >= 0 && (wait < 0 || d < wait)) wait = d;
  }
  if (int wake = SignalWakeFd(); wake >= 0) fds.push_back({wake, POLLIN, 0});
  for (IdleSource* s : sources_) {
    if (Busy(s)) continue;
    int limit = s->BeforeWait(max_ms);
    if (limit >= 0 && (wait < 0 || limit < wait)) wait = limit;
  }
  clock_.Wait(fds, wait);
  for (IdleSource* s : sources_)
    if (!Busy(s)) s->AfterWait(fds);
  DrainSignalWake();
  Pump();
  woken_ = false;
}

}  // namespace plat
