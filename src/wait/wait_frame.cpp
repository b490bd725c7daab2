#include "wait/wait_frame.h"

#include <algorithm>

#include "clock/engine_registers.h"
#include "platform/platform.h"
#include "time/time64_ops.h"
#include "wait/event_queue.h"
#include "wait/wait_services.h"

namespace quvane {

namespace {

// The longest wait on the waiter's own timer: a longer one wakes to read the
// engine's time again, so that the platform clock's drift from it stays small.
constexpr uint64_t kLongestOwnTimerNs = 1000000000;

}  // namespace

// Pairs with the release store in iTSCEvent_Initialize_C: a seen engine is built.
QpcTimingEngine* Engine() { return gTimingEngine.load(std::memory_order_acquire); }

// Pairs with the release stores in OpenEventQueue and CloseEventQueueLocked.
// Only a first check: a wait takes and queues its node under the queue's lock,
// which refuses it when the queue closed since.
bool EventQueueIsReady() { return gEventQueueReady.load(std::memory_order_acquire) != 0; }

Time64 ReadLocalClocks(QpcTimingEngine* engine) {
  Time64 now;
  engine->ReadLocalTimeC(&now);
  return now;
}

Time64 ReadGlobalClocks(QpcTimingEngine* engine) {
  Time64 now;
  engine->ReadGlobalTimeC(&now);
  return now;
}

Time64 ReadLocalMicros(QpcTimingEngine* engine) {
  const uint64_t clocks = ToU64(ReadLocalClocks(engine));
  uint64_t micros;
  engine->ClocksToMicros64Alt(&micros, &clocks);
  return FromU64(micros);
}

Time64 MicrosToClocks(QpcTimingEngine* engine, Time64 micros) {
  Time64 clocks;
  engine->MicrosToClocks64Alt(&clocks, &micros);
  return clocks;
}

uint32_t RoundedMilliseconds(uint32_t d, uint32_t unit) {
  const uint32_t ms = d / unit + (d % unit > unit / 2 ? 1u : 0u);
  return ms == 0 ? 1 : ms;
}

uint32_t WholeMilliseconds(Time64 r, uint32_t unit) {
  if (r.hi == 0) return r.lo / unit;
  Time64 divisor = MakeTime64(unit);
  TimeDivide(&r, &divisor);
  return r.lo;
}

uint32_t MillisecondsToGo(Time64 now, Time64 target, uint32_t unit) {
  return WholeMilliseconds(TimeAdd(TimeSub(target, now), MakeTime64(unit / 2)), unit);
}

Time64 NextMultiple(Time64 now, Time64 period) {
  Time64 quotient = now;
  if (now.hi == 0 && period.hi == 0) {
    quotient = MakeTime64(now.lo / period.lo);
  } else {
    Time64 divisor = period;
    TimeDivide(&quotient, &divisor);
  }
  return TimeMul64(TimeAdd(quotient, MakeTime64(1)), period);
}

Time64 TargetInCycle(Time64 now, uint32_t target) {
  return MakeTime64(target, target > now.lo ? now.hi : now.hi + 1);
}

bool Reached(Time64 now, uint32_t target, uint32_t window) {
  return now.lo >= target && now.lo - target < window;
}

void SleepAtLeastOneMillisecond(uint32_t ms) { gWaitServices.sleep(ms == 0 ? 1 : ms); }

void UseOwnEvent(EventNode* node) {
  node->handle = node->ownEvent;
  node->autoRelease = 0;
}

EventNode* TakeOwnEventNode() {
  EventNode* node = AcquireEventNode();
  if (node) UseOwnEvent(node);
  return node;
}

uint32_t AwaitExpiry(QpcTimingEngine* engine, EventNode* node) {
  for (;;) {
    const Time64 now = ReadLocalClocks(engine);
    const Time64 expiry = LocalExpiry(node);
    if (!TimeLess(now, expiry)) return platform::kWaitTimeout;
    const uint64_t toGo = std::min(ToU64(TimeSub(expiry, now)), kLongestOwnTimerNs);
    const uint32_t ended = gWaitServices.waitForSingleObjectNs(node->handle, toGo);
    if (ended != platform::kWaitTimeout) return ended;
  }
}

int32_t QueueForOwnTimer(EventNode* node, const Time64* expiry, void* callbackArg) {
  return platform::SleepsPrecisely() ? InsertSelfTimedNode(node, expiry, callbackArg)
                                     : InsertEventNode(node, expiry, nullptr, callbackArg);
}

bool GiveBack(EventNode* node, uint32_t waitResult) {
  {
    // A node found unfired under the lock leaves the queue with it and is
    // fired no more; a fired one was signalled before the flag could be seen.
    EventQueueGuard guard;
    if (!NodeFired(node)) {
      ReleaseEventNodeLocked(node);
      return false;
    }
  }
  // The node is still held, so the signal taken is the firing's.
  if (waitResult == platform::kWaitTimeout) gWaitServices.waitForSingleObject(node->handle, 0);
  ReleaseEventNode(node);
  return true;
}

void QueueAndBlock(QpcTimingEngine* engine, EventNode* node, Time64 expiry) {
  if (QueueForOwnTimer(node, &expiry, nullptr) == 0) GiveBack(node, AwaitExpiry(engine, node));
}

bool WaitFor(QpcTimingEngine* engine, uint32_t span, uint32_t unitsPerMs,
             Time64 (*toClocks)(QpcTimingEngine* engine, Time64 span)) {
  if (!engine->IsEventMode()) {
    if (span != 0) SleepAtLeastOneMillisecond(RoundedMilliseconds(span, unitsPerMs));
    return true;
  }
  if (!EventQueueIsReady()) return false;
  if (span != 0) {
    if (EventNode* node = TakeOwnEventNode()) {
      const Time64 now = ReadLocalClocks(engine);
      QueueAndBlock(engine, node, TimeAdd(now, toClocks(engine, MakeTime64(span))));
    }
  }
  return true;
}

}  // namespace quvane
