// The free list and the queue of pending waiter nodes, sorted by local expiry.
#include "wait/event_queue.h"

#include <functional>

#include "clock/engine_registers.h"
#include "clock/qpc_timing_engine.h"
#include "platform/platform.h"
#include "quvane/quvane.h"
#include "time/time64_ops.h"
#include "wait/event_registers.h"
#include "wait/event_source.h"

namespace quvane {

std::atomic<uint32_t> gEventQueueReady{0};
std::atomic<EventNode*> gEventFreeList{nullptr};
std::atomic<EventNode*> gEventQueue{nullptr};
std::atomic<uint32_t> gEventQueueChanges{0};

namespace {

// Every relaxed access in this file is made under the queue's lock, which
// orders it against every other access of the word (the fork child's reset
// runs on the child's one thread).
constexpr auto kRelaxed = std::memory_order_relaxed;

// The nodes of the current opening, under the lock: an event source that
// stopped before all its nodes came back keeps their memory, and a node that
// is not one of these is left alone.
EventNode* gOpenNodes = nullptr;
uint32_t gOpenNodeCount = 0;
bool* gOpenSelfTimed = nullptr;

// Node is one of the nodes of the current opening. Under the lock.
bool OfOpeningLocked(const EventNode* node) {
  const std::less<const EventNode*> before;
  return !before(node, gOpenNodes) && before(node, gOpenNodes + gOpenNodeCount);
}

// The queue is open, and node one of the nodes it was opened with. Under the
// lock, which already orders this load after the open's or close's store; the
// acquire matches EventQueueIsReady's load outside it.
bool TakesNodeLocked(const EventNode* node) {
  return gEventQueueReady.load(std::memory_order_acquire) != 0 && OfOpeningLocked(node);
}

void CountChange() { gEventQueueChanges.fetch_add(1, kRelaxed); }

// Links node into an empty queue or before the head.
void LinkAsHead(EventNode* node, EventNode* head) {
  node->next = head;
  if (head) head->prev = node;
  gEventQueue.store(node, kRelaxed);
}

void LinkBetween(EventNode* node, EventNode* before, EventNode* after) {
  node->prev = before;
  node->next = after;
  if (after) after->prev = node;
  before->next = node;
}

// The first node of the walk that node goes before (null: the end), with the
// node it goes after in *before; false when the change counter moved meanwhile.
bool FindPlace(EventNode* node, EventNode* head, uint32_t snapshot, EventNode** before,
               EventNode** after) {
  *before = head;
  *after = head->next;
  while (*after) {
    if (TimeLess(LocalExpiry(node), LocalExpiry(*after))) break;
    *before = *after;
    *after = (*after)->next;
    if (gEventQueueChanges.load(kRelaxed) != snapshot) return false;
  }
  return gEventQueueChanges.load(kRelaxed) == snapshot;
}

// In the child of a fork only the forking thread lives on. A lock that one of
// the parent's other threads held at the fork would never be released, and
// the queue or free list it guarded may be half changed: the child gets a
// fresh lock and then starts with both empty (the nodes are the event
// source's). Unlocked at the fork, everything was consistent and stays.
void ResetInForkChild() {
  if (!RenewEventQueueLockInForkChild()) return;
  gEventQueue.store(nullptr, kRelaxed);
  gEventFreeList.store(nullptr, kRelaxed);
}

[[maybe_unused]] const bool gForkResetRegistered = (platform::CallInForkChild(ResetInForkChild), true);

}  // namespace

// With no engine (cleared at process end under a waiting thread) a global
// expiry is ordered by its own words.
Time64 LocalExpiry(const EventNode* node) {
  // Pairs with the release store in iTSCEvent_Initialize_C: a seen engine is built.
  QpcTimingEngine* engine = gTimingEngine.load(std::memory_order_acquire);
  if (!node->isGlobal || !engine) return node->expiry;
  Time64 local;
  engine->GlobalToLocalAlt(&local, &node->expiry);
  return local;
}

void OpenEventQueue(EventNode* nodes, uint32_t count, bool* selfTimed) {
  EventQueueGuard guard;
  for (uint32_t i = 0; i < count; ++i) nodes[i].next = i + 1 < count ? &nodes[i + 1] : nullptr;
  gOpenNodes = nodes;
  gOpenNodeCount = count;
  gOpenSelfTimed = selfTimed;
  gEventFreeList.store(count ? nodes : nullptr, kRelaxed);
  // Pairs with the acquire load in EventQueueIsReady. A waiter that sees the
  // queue open still takes its node under the lock, which is what orders the
  // nodes' links before its use.
  gEventQueueReady.store(1, std::memory_order_release);
}

void CloseEventQueueLocked() {
  gEventFreeList.store(nullptr, kRelaxed);
  // Pairs with the acquire loads in EventQueueIsReady and TakesNodeLocked; a
  // wait that still saw the queue open is refused under the lock.
  gEventQueueReady.store(0, std::memory_order_release);
}

EventNode* AcquireEventNode() {
  EventQueueGuard guard;
  EventNode* node = gEventFreeList.load(kRelaxed);
  if (!node) return nullptr;
  gEventFreeList.store(node->next, kRelaxed);
  // Cleared before the node can be queued: a firing of its last use is not
  // seen by its new holder's GiveBack, both under the lock.
  SetNodeFired(node, 0);
  node->prev = nullptr;
  node->isGlobal = 0;
  node->globalWait = 0;
  node->autoRelease = 1;
  return node;
}

namespace {

int32_t InsertMarkedNode(EventNode* node, const Time64* expiry, void* callback, void* callbackArg, bool selfTimed) {
  EventQueueGuard guard;
  if (!TakesNodeLocked(node)) return kInsertRefused;
  if (gOpenSelfTimed) gOpenSelfTimed[node - gOpenNodes] = selfTimed;
  node->callbackArg = callbackArg;
  node->callback = callback;
  node->expiry = *expiry;
  for (;;) {
    EventNode* head = gEventQueue.load(kRelaxed);
    const uint32_t snapshot = gEventQueueChanges.load(kRelaxed);
    if (!head || TimeLess(LocalExpiry(node), LocalExpiry(head))) {
      LinkAsHead(node, head);
      break;
    }
    EventNode* before;
    EventNode* after;
    if (FindPlace(node, head, snapshot, &before, &after)) {
      LinkBetween(node, before, after);
      break;
    }
  }
  CountChange();
  // Only a new head brings the next expiry forward; a node behind a
  // self-timed one in its grace may still come before the source's next pass
  // (a global one is not converted for the check: the source looks itself).
  // Still under the lock, so the source's pass cannot raise the expiry word
  // between the link and the lowering (wait/event_queue_lock.h).
  if (NodeFired(node) == 0) {
    if (gEventQueue.load(kRelaxed) == node) {
      LowerNextExpiry(LocalExpiry(node));
    } else if (node->isGlobal) {
      WakeEventSource();
    } else {
      WakeEventSourceBefore(node->expiry);
    }
  }
  return 0;
}

}  // namespace

int32_t InsertEventNode(EventNode* node, const Time64* expiry, void* callback, void* callbackArg) {
  return InsertMarkedNode(node, expiry, callback, callbackArg, false);
}

int32_t InsertSelfTimedNode(EventNode* node, const Time64* expiry, void* callbackArg) {
  return InsertMarkedNode(node, expiry, nullptr, callbackArg, true);
}

bool SelfTimedLocked(const EventNode* node) {
  return gOpenSelfTimed && OfOpeningLocked(node) && gOpenSelfTimed[node - gOpenNodes];
}

void ReleaseEventNode(EventNode* node) {
  EventQueueGuard guard;
  ReleaseEventNodeLocked(node);
}

void UnlinkLocked(EventNode* node) {
  if (gEventQueue.load(kRelaxed) == node) {
    gEventQueue.store(node->next, kRelaxed);
    if (node->next) node->next->prev = nullptr;
  } else if (node->prev) {
    node->prev->next = node->next;
    if (node->next) node->next->prev = node->prev;
  }
}

void ReleaseEventNodeLocked(EventNode* node) {
  if (!node || !TakesNodeLocked(node) || node->prev == QUVANE_NODE_DETACHED) return;
  UnlinkLocked(node);
  node->next = gEventFreeList.load(kRelaxed);
  gEventFreeList.store(node, kRelaxed);
}

}  // namespace quvane

extern "C" void quvane_iTSCEvent_Wait_CallbackDC_C(EventNode* node) {
  using namespace quvane;
  EventQueueGuard guard;
  if (!node || !TakesNodeLocked(node) || node->prev == QUVANE_NODE_DETACHED) return;
  EventNode* head = gEventQueue.load(kRelaxed);
  node->prev = nullptr;
  if (!head || TimeLess(node->expiry, head->expiry)) {
    CountChange();
    LinkAsHead(node, head);
    if (NodeFired(node) == 0) LowerNextExpiry(node->expiry);
    return;
  }
  EventNode* before = head;
  EventNode* after = head->next;
  while (after && TimeAtMost(&after->expiry, &node->expiry)) {
    before = after;
    after = after->next;
  }
  CountChange();
  LinkBetween(node, before, after);
  if (NodeFired(node) == 0) WakeEventSourceBefore(node->expiry);
}
