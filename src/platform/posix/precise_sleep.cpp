#include <sys/prctl.h>

#include <atomic>

#include "platform/platform.h"

namespace quvane::platform {

namespace {

std::atomic<bool> gRefusePrecise{false};

// The default slack of 50 us is most of a sleep's overshoot; 1 ns is the finest.
constexpr unsigned long kFinestSlackNs = 1;

}  // namespace

void SleepPrecisely(uint32_t ms) {
  if (!SleepsPrecisely()) {
    Sleep(ms);
    return;
  }
  const int previous = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  prctl(PR_SET_TIMERSLACK, kFinestSlackNs, 0, 0, 0);
  Sleep(ms);
  // 0 would mean the thread's default, so a failed read restores nothing.
  if (previous > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous), 0, 0, 0);
}

bool SleepsPrecisely() { return !gRefusePrecise.load(std::memory_order_relaxed); }

void RefusePreciseSleepTimer(bool refuse) { gRefusePrecise.store(refuse, std::memory_order_relaxed); }

void UseFinestTimerSlack() { prctl(PR_SET_TIMERSLACK, kFinestSlackNs, 0, 0, 0); }

}  // namespace quvane::platform
