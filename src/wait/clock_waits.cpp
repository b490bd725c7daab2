// Waits whose times count clocks (1 ns). Sleep mode takes 1 ms as 1,000,000
// clocks whatever the counter's frequency.
#include "wait/clock_waits.h"

#include "clock/engine_registers.h"
#include "quvane/quvane.h"
#include "time/time64_ops.h"
#include "wait/event_queue.h"
#include "wait/wait_frame.h"

namespace quvane {

namespace {

constexpr uint32_t kClocksPerMs = 1000000;

// Sleep of the absolute waits: the milliseconds to go plus one, when target is ahead.
void SleepUntilAfter(Time64 now, Time64 target) {
  if (TimeLess(now, target)) SleepAtLeastOneMillisecond(MillisecondsToGo(now, target, kClocksPerMs) + 1);
}

// Relaxed: stored once at start-up and read for its value alone.
uint32_t ReachedWindow() { return gCpuSpeedMHz.load(std::memory_order_relaxed) * 1000u; }

}  // namespace

// Each path writes *out and returns it: 0 when there is no engine or, in event mode, when the
// queue is closed, else the local clocks read at the end. A zero period skips the wait and gives
// the current reading.
Time64* WaitUntilNextMultipleClocks64(Time64* out, const Time64* period) {
  QpcTimingEngine* engine = Engine();
  if (!engine) {
    *out = MakeTime64(0);
    return out;
  }
  // Copied before *out is written on the paths that use it, so out and period may point to the
  // same object.
  const Time64 p = *period;
  if (!engine->IsEventMode()) {
    if (!TimeIsZero(p)) {
      const Time64 now = ReadLocalClocks(engine);
      SleepAtLeastOneMillisecond(MillisecondsToGo(now, NextMultiple(now, p), kClocksPerMs));
    }
  } else {
    if (!EventQueueIsReady()) {
      *out = MakeTime64(0);
      return out;
    }
    if (!TimeIsZero(p)) {
      // With no node to be had the wait is skipped, and the caller gets the current time early.
      if (EventNode* node = TakeOwnEventNode()) {
        QueueAndBlock(engine, node, NextMultiple(ReadLocalClocks(engine), p));
      }
    }
  }
  *out = ReadLocalClocks(engine);
  return out;
}

}  // namespace quvane

extern "C" {

uint32_t quvane_iTSC_WaitClocks_C(uint32_t clocks) {
  using namespace quvane;
  QpcTimingEngine* engine = Engine();
  if (!engine || !WaitFor(engine, clocks, kClocksPerMs, [](QpcTimingEngine*, Time64 span) { return span; })) return 0;
  // Only the low word is returned, which wraps every 2^32 clocks, about 4.29 s at 1 ns each; a
  // reading of 0 looks the same as a failed wait.
  return ReadLocalClocks(engine).lo;
}

uint32_t quvane_iTSC_WaitUntilClocks_C(uint32_t target) {
  using namespace quvane;
  QpcTimingEngine* engine = Engine();
  if (!engine) return 0;
  if (!engine->IsEventMode()) {
    const Time64 now = ReadLocalClocks(engine);
    if (!Reached(now, target, ReachedWindow())) {
      const Time64 full = TargetInCycle(now, target);
      if (TimeLess(now, full)) SleepAtLeastOneMillisecond(MillisecondsToGo(now, full, kClocksPerMs));
    }
  } else {
    if (!EventQueueIsReady()) return 0;
    if (target != 0) {
      if (EventNode* node = TakeOwnEventNode()) {
        const Time64 now = ReadLocalClocks(engine);
        if (Reached(now, target, ReachedWindow())) {
          // The node was taken but not queued, so it is handed back here; otherwise later waits
          // could not use it.
          ReleaseEventNode(node);
        } else {
          QueueAndBlock(engine, node, TargetInCycle(now, target));
        }
      }
    }
  }
  return ReadLocalClocks(engine).lo;
}

uint32_t quvane_iTSC_WaitUntilClocks64_C(const Time64* target) {
  using namespace quvane;
  QpcTimingEngine* engine = Engine();
  if (!engine) return 0;
  const Time64 t = *target;
  if (!engine->IsEventMode()) {
    SleepUntilAfter(ReadLocalClocks(engine), t);
  } else {
    if (!EventQueueIsReady()) return 0;
    if (!TimeIsZero(t)) {
      if (EventNode* node = TakeOwnEventNode()) QueueAndBlock(engine, node, t);
    }
  }
  return ReadLocalClocks(engine).lo;
}

uint32_t quvane_iTSC_WaitUntilNextMultipleClocks_C(uint32_t period) {
  using namespace quvane;
  const Time64 p = MakeTime64(period);
  Time64 after;
  // The 64-bit wait, given a period whose high word is 0, is exactly this wait.
  WaitUntilNextMultipleClocks64(&after, &p);
  return after.lo;
}

// status and time may each be null. status becomes -1 with no engine or a closed queue, 1 when the
// generation differs, else 0. time is written only at the end, so the early returns leave it
// untouched.
void quvane_iTSC_WaitUntilGlobalClocks64_C(const Time64* target, int32_t* status, Time64* time,
                                           uint32_t generation) {
  using namespace quvane;
  QpcTimingEngine* engine = Engine();
  if (!engine) {
    if (status) *status = -1;
    return;
  }
  // Relaxed: only the count is compared; no data is read on its word.
  auto generationMoved = [generation] {
    return generation != gOffsetGeneration.load(std::memory_order_relaxed);
  };
  if (status) {
    *status = 0;
    if (generationMoved()) {
      *status = 1;
      return;
    }
  }
  const Time64 t = *target;
  if (!engine->IsEventMode()) {
    SleepUntilAfter(ReadGlobalClocks(engine), t);
  } else {
    if (!EventQueueIsReady()) {
      if (status) *status = -1;
      return;
    }
    if (!TimeIsZero(t)) {
      if (EventNode* node = TakeOwnEventNode()) {
        // Set before the node is queued, because the insert orders nodes by LocalExpiry, which
        // converts a global expiry only when isGlobal is set. Set later, the node would be sorted
        // by its unconverted expiry.
        node->isGlobal = 1;
        node->globalWait = 1;
        QueueAndBlock(engine, node, t);
        // The count may have moved while the thread was blocked, so it is compared again; time is
        // still written below.
        if (status && generationMoved()) *status = 1;
      }
    }
  }
  const Time64 after = ReadGlobalClocks(engine);
  if (time) *time = after;
}

}  // extern "C"
