#include <sys/prctl.h>

#include <atomic>

#include "platform/platform.h"
#include "platform/posix/finest_timer_slack.h"

namespace quvane::platform {

namespace {

// The test seam; relaxed, since a test sets it before the sleeps it governs.
std::atomic<bool> gRefusePrecise{false};

}  // namespace

void SleepPrecisely(uint32_t ms) {
  const FinestTimerSlackScope slack;
  Sleep(ms);
}

bool SleepsPrecisely() { return !gRefusePrecise.load(std::memory_order_relaxed); }

void RefusePreciseSleepTimer(bool refuse) { gRefusePrecise.store(refuse, std::memory_order_relaxed); }

void UseFinestTimerSlack() { prctl(PR_SET_TIMERSLACK, kFinestSlackNs, 0, 0, 0); }

}  // namespace quvane::platform
