// The event source's pass over the queue and the registers.

#include "clock/engine_registers.h"
#include "platform/platform.h"
#include "quvane/event_node.h"
#include "time/time64_ops.h"
#include "wait/event_registers.h"
#include "wait/event_queue.h"
#include "wait/event_source.h"

namespace quvane {

namespace {

struct DueCallback {
  QuvaneEventCallback call;
  void* arg;
};

// A global expiry follows offset changes that nothing announces, so while one
// is queued the source looks again at least this often.
constexpr uint32_t kGlobalRecheckNs = 10000000;

// Callbacks run after the lock is left, a batch per pass; a pass that fills
// the batch leaves the rest for the next pass at once.
constexpr int kCallbackBatch = 64;

// A self-timed node's waiter wakes at its expiry on its own timer; the
// source fires it only this long after, as a backstop, so as not to wake at
// the same moment on the waiter's processor and take the wake from it.
constexpr uint32_t kSelfTimedGraceNs = 300000;

Time64 Earlier(Time64 a, Time64 b) { return TimeLess(a, b) ? a : b; }

// When the source must look at a node again for time t: t, or sooner for a
// global expiry.
Time64 Recheck(const EventNode* node, Time64 now, Time64 t) {
  return node->isGlobal ? Earlier(t, TimeAdd(now, MakeTime64(kGlobalRecheckNs))) : t;
}

// A fired node leaves the queue at once, with prev null, so the head is
// always the earliest unfired node and an insert before it lowers gNextExpiry
// (and wakes the source); the holder's ReleaseEventNode then only frees it.
// fired is set before the event is signalled, so a waiter that wakes sees it.
void Fire(EventNode* node) {
  UnlinkLocked(node);
  node->prev = nullptr;
  node->next = nullptr;
  // Release, before the signal: pairs with NodeFired's acquire load.
  SetNodeFired(node, 1);
  if (node->handle) platform::SetEvent(node->handle);
  if (node->autoRelease) ReleaseEventNodeLocked(node);
}

// A pending DC request is served when its global time has come: cleared, so
// that a later request is taken again. Otherwise its local time bounds next.
void ServeDcRequest(Time64 now, Time64* next) {
  // Pairs with the release compare-and-swap or store in
  // quvane_iTSC_WaitUntilClocksDC_C (event_registers.cpp).
  const uint64_t request = gDcRequest.load(std::memory_order_acquire);
  if (TimeEqual(FromU64(request), kTimeNever)) return;
  // Pairs with the release store in iTSCEvent_Initialize_C.
  QpcTimingEngine* engine = gTimingEngine.load(std::memory_order_acquire);
  if (!engine) return;
  Time64 local;
  const Time64 global = FromU64(request);
  engine->GlobalToLocal(&local, &global);
  if (TimeLess(now, local)) {
    *next = Earlier(*next, local);
    return;
  }
  // Clears only the request served: it fails, and leaves the new one, when a
  // client lowered the register since the load above (its release pairs with
  // this acquire).
  uint64_t expected = request;
  gDcRequest.compare_exchange_strong(expected, ToU64(kTimeNever), std::memory_order_acq_rel);
}

}  // namespace

Time64 ServeEventQueue(Time64 now, bool fireAll) {
  // The expiry word as served. Pairs with LowerRegister's release
  // compare-and-swap (event_registers.cpp); a lowering after this load is
  // caught by the compare-and-swap below.
  const uint64_t seen = gNextExpiry.load(std::memory_order_acquire);
  // next: the earliest expiry still asked for, which gNextExpiry rises to;
  // wake: when this source acts again, later for a self-timed node.
  Time64 next = kTimeNever;
  Time64 wake = kTimeNever;
  DueCallback due[kCallbackBatch];
  int dueCount = 0;
  {
    // Inserts lower gNextExpiry under this lock, so none can slip in between
    // the walk that finds next and the raise to it.
    EventQueueGuard lock;
    // The whole queue is walked: a global expiry moves with the offset, so
    // a node behind an unexpired one may be due. Relaxed: under the lock.
    for (EventNode* node = gEventQueue.load(std::memory_order_relaxed); node;) {
      EventNode* following = node->next;
      const Time64 expiry = LocalExpiry(node);
      const Time64 backstop = SelfTimedLocked(node) ? TimeAdd(expiry, MakeTime64(kSelfTimedGraceNs)) : expiry;
      if (!fireAll && TimeLess(now, backstop)) {
        next = Earlier(next, Recheck(node, now, expiry));
        wake = Earlier(wake, Recheck(node, now, backstop));
      } else if (node->callback && dueCount == kCallbackBatch) {
        next = now;
        wake = now;
      } else {
        if (node->callback) due[dueCount++] = {reinterpret_cast<QuvaneEventCallback>(node->callback), node->callbackArg};
        Fire(node);
      }
      node = following;
    }
    Time64 request = kTimeNever;
    ServeDcRequest(now, &request);
    next = Earlier(next, request);
    wake = Earlier(wake, request);
    // Raised only from the value served: a request may have lowered it
    // meanwhile, outside the lock (its release compare-and-swap pairs with
    // this one's acquire half), and then the raise fails and leaves it.
    if (!TimeLess(now, FromU64(seen))) {
      uint64_t expected = seen;
      gNextExpiry.compare_exchange_strong(expected, ToU64(next), std::memory_order_acq_rel);
    }
    // The source's wake word; pairs with the acquire load in
    // WakeEventSourceBefore. An insert reads it under this lock.
    gSourceWake.store(ToU64(wake), std::memory_order_release);
  }
  for (int i = 0; i < dueCount; ++i) due[i].call(due[i].arg);
  // Below next, gNextExpiry was lowered since the walk (or not raised yet) and
  // is acted on; at next it may name a self-timed node whose grace runs.
  // Pairs with LowerRegister's release compare-and-swap.
  const Time64 lowered = FromU64(gNextExpiry.load(std::memory_order_acquire));
  return TimeLess(lowered, next) ? Earlier(wake, lowered) : wake;
}

}  // namespace quvane
