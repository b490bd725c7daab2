// Timer event queue of event mode: free list, sorted queue, and the operations
// the waits use to take, queue and give back waiter nodes. The queue is a
// doubly linked list in local-expiry order guarded by one mutex, the event
// queue's lock (wait/event_queue_lock.h); nothing here is lock-free.
//
// Every change of the queue, of the free list or of a queued node's links
// happens under that lock, so that concurrent waiters never lose a node,
// link one twice or share one. An event source that fires, unlinks or relinks
// nodes takes the same lock (and then uses the ...Locked operations below);
// it sets a node's fired flag with an atomic store before it signals the event.
//
// The calls run in a loop across three files, with no include cycle: an
// insert here lowers the queue's expiry word gNextExpiry through
// wait/event_registers.cpp, which wakes the event source
// (wait/event_source.cpp), whose pass takes the lock and fires, unlinks and
// gives back nodes here.
#ifndef QUVANE_WAIT_EVENT_QUEUE_H
#define QUVANE_WAIT_EVENT_QUEUE_H

#include <atomic>
#include <cstdint>

#include "quvane/event_node.h"
#include "quvane/time64.h"
#include "wait/event_queue_lock.h"

namespace quvane {

// Nonzero while the queue is open: an event source has made nodes and enabled
// it. Stored under the lock (release), and loaded (acquire) both under it and
// by the waits' first check outside it (EventQueueIsReady).
extern std::atomic<uint32_t> gEventQueueReady;
// Top of the free list (linked through next) and head of the queue. Changed
// only under the lock, every access relaxed: the lock orders them. They are
// atomic for the readers outside it (the tests' polls), which then read a
// whole pointer.
extern std::atomic<EventNode*> gEventFreeList;
extern std::atomic<EventNode*> gEventQueue;
// Incremented each time a node is linked; an insert restarts its walk when it
// moved. Relaxed, and only under the lock, so a walk (which holds it) never
// sees it move.
extern std::atomic<uint32_t> gEventQueueChanges;

// An event source's start: its count nodes at nodes become the free list,
// nodes[0] on top, and the queue is enabled. Until the queue is closed only
// these nodes are queued or freed. selfTimed, when given, holds a mark per
// node (count of them) that the inserts keep: set by InsertSelfTimedNode,
// cleared by InsertEventNode, read by the source under the lock.
void OpenEventQueue(EventNode* nodes, uint32_t count, bool* selfTimed = nullptr);
// An event source's stop, once it no longer fires: the queue is disabled and
// the free list emptied. A node of this opening that comes back later, to be
// queued, relinked or given back, is left alone, also once the queue has been
// opened again with other nodes. Under the guard.
void CloseEventQueueLocked();

EventNode* AcquireEventNode();
// InsertEventNode's result when it refused the node, with nothing changed:
// the queue was closed, or the node is not one it was opened with, since the
// node was taken. The wait then goes on as when no node was free.
inline constexpr int32_t kInsertRefused = 1;
// 0 once node is queued at expiry, or kInsertRefused.
int32_t InsertEventNode(EventNode* node, const Time64* expiry, void* callback, void* callbackArg);
// InsertEventNode with no callback for a waiter that wakes itself at the
// expiry on its own fine timer: the node is marked so (where the opening
// keeps marks), and an event source may fire it late, as a backstop only.
int32_t InsertSelfTimedNode(EventNode* node, const Time64* expiry, void* callbackArg);
// True when node, queued, was marked by InsertSelfTimedNode. Under the guard.
bool SelfTimedLocked(const EventNode* node);
void ReleaseEventNode(EventNode* node);
// ReleaseEventNode for a caller that holds an EventQueueGuard.
void ReleaseEventNodeLocked(EventNode* node);
// Takes node out of the queue if it is in it (the head, or a node with a
// predecessor); its own links are left as they were. Under the guard.
void UnlinkLocked(EventNode* node);

// The node's expiry in local time: a global expiry converted through the engine.
Time64 LocalExpiry(const EventNode* node);
// The fired flag, which the event source sets while a waiter may read it.
// The library's own accesses are all under the lock, which orders them; the
// release store in Fire (event_source_serve.cpp) comes before the event's
// signal, and pairs with this acquire load, or a client's load of the public
// field, made after a wait on that event returned.
inline uint32_t NodeFired(EventNode* node) {
  return std::atomic_ref<uint32_t>(node->fired).load(std::memory_order_acquire);
}
inline void SetNodeFired(EventNode* node, uint32_t fired) {
  std::atomic_ref<uint32_t>(node->fired).store(fired, std::memory_order_release);
}

}  // namespace quvane

#endif
