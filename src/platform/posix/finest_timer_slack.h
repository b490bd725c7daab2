// The calling thread's timer slack at 1 ns for the length of one sleep or
// timed wait, so that it ends as exactly as the system allows.
#ifndef QUVANE_PLATFORM_POSIX_FINEST_TIMER_SLACK_H
#define QUVANE_PLATFORM_POSIX_FINEST_TIMER_SLACK_H

#include <sys/prctl.h>

#include "platform/platform.h"

namespace quvane::platform {

// The default slack of 50 us is most of a sleep's overshoot; 1 ns is the finest.
inline constexpr unsigned long kFinestSlackNs = 1;

// Sets the slack to 1 ns for its scope and restores the thread's own after
// it; a thread whose slack is 1 ns already makes no call after waking. Left
// alone while the precise timer is refused (the tests' seam).
class FinestTimerSlackScope {
 public:
  FinestTimerSlackScope() {
    if (!SleepsPrecisely()) return;
    previous_ = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    if (previous_ != static_cast<int>(kFinestSlackNs)) prctl(PR_SET_TIMERSLACK, kFinestSlackNs, 0, 0, 0);
  }
  ~FinestTimerSlackScope() {
    // 0 would mean the thread's default, so a failed read restores nothing.
    if (previous_ > static_cast<int>(kFinestSlackNs)) {
      prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous_), 0, 0, 0);
    }
  }
  FinestTimerSlackScope(const FinestTimerSlackScope&) = delete;
  FinestTimerSlackScope& operator=(const FinestTimerSlackScope&) = delete;

 private:
  int previous_ = 0;
};

}  // namespace quvane::platform

#endif
