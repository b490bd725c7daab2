// Timer event queue of event mode: free list, sorted queue, and the operations
// the waits use to take, queue and give back waiter nodes.
//
// Every change of the queue, of the free list or of a queued node's links
// happens under the event queue's lock (wait/event_queue_lock.h), so that concurrent waiters never lose a node,
// link one twice or share one. An event source that fires, unlinks or relinks
// nodes takes the same lock (and then uses the ...Locked operations below);
// it sets a node's fired flag with an atomic store before it signals the event.
#ifndef QUVANE_WAIT_EVENT_QUEUE_H
#define QUVANE_WAIT_EVENT_QUEUE_H

#include <atomic>
#include <cstdint>

#include "quvane/event_node.h"
#include "quvane/time64.h"
#include "wait/event_queue_lock.h"

namespace quvane {

// Nonzero once an event source has made nodes and enabled the queue.
extern std::atomic<uint32_t> gEventQueueReady;
// Top of the free list (linked through next) and head of the queue.
extern std::atomic<EventNode*> gEventFreeList;
extern std::atomic<EventNode*> gEventQueue;
// Incremented each time a node is linked; an insert restarts its walk when it moved.
extern std::atomic<uint32_t> gEventQueueChanges;

EventNode* AcquireEventNode();
int32_t InsertEventNode(EventNode* node, const Time64* expiry, void* callback, void* callbackArg);
void ReleaseEventNode(EventNode* node);
// ReleaseEventNode for a caller that holds an EventQueueGuard.
void ReleaseEventNodeLocked(EventNode* node);
// Takes node out of the queue if it is in it (the head, or a node with a
// predecessor); its own links are left as they were. Under the guard.
void UnlinkLocked(EventNode* node);

// The node's expiry in local time: a global expiry converted through the engine.
Time64 LocalExpiry(const EventNode* node);
// The fired flag, which the event source sets while a waiter may read it.
inline uint32_t NodeFired(EventNode* node) {
  return std::atomic_ref<uint32_t>(node->fired).load(std::memory_order_acquire);
}
inline void SetNodeFired(EventNode* node, uint32_t fired) {
  std::atomic_ref<uint32_t>(node->fired).store(fired, std::memory_order_release);
}

}  // namespace quvane

#endif
