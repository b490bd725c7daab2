#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "platform/allocation.h"
#include "platform/platform.h"
#include "platform/posix/deadline.h"

namespace quvane::platform {

namespace {

// One word: 1 once woken (a binary semaphore on one futex word). The sleep is
// a futex wait with an absolute CLOCK_MONOTONIC deadline (FUTEX_WAIT_BITSET),
// the same high-resolution timer as clock_nanosleep(TIMER_ABSTIME), which a
// wake can also end.
struct Sleeper {
  std::atomic<uint32_t> woken;
};

uint32_t* Word(Sleeper* s) { return reinterpret_cast<uint32_t*>(&s->woken); }

}  // namespace

Handle CreateSleeper() { return CreateObject<Sleeper>(); }

// Both exchanges pair with the release exchange in WakeSleeper: the sleeper
// sees what the waker stored before its wake. The second takes a wake that
// came at or after the time-out, which the caller's next pass then serves.
void SleepUntilWoken(Handle sleeper, uint64_t ns) {
  auto* s = static_cast<Sleeper*>(sleeper);
  if (s->woken.exchange(0, std::memory_order_acquire)) return;
  const timespec deadline = DeadlineAfterNs(CLOCK_MONOTONIC, ns);
  // The kernel compares the word with 0 again: a wake since the exchange
  // above makes the call return at once.
  syscall(SYS_futex, Word(s), FUTEX_WAIT_BITSET_PRIVATE, 0u, &deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
  s->woken.exchange(0, std::memory_order_acquire);
}

// Only the wake that sets the word makes the system call; a later one finds
// it set and the sleeper not yet asleep again.
void WakeSleeper(Handle sleeper) {
  auto* s = static_cast<Sleeper*>(sleeper);
  if (s->woken.exchange(1, std::memory_order_release) == 0) {
    syscall(SYS_futex, Word(s), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
}

void DestroySleeper(Handle sleeper) {
  static_cast<Sleeper*>(sleeper)->~Sleeper();
  Release(sleeper);
}

}  // namespace quvane::platform
