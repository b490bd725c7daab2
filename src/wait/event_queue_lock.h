// The event queue's lock: one mutex over the queue, the free list and the
// links of every queued node.
//
// Guarantees: a holder finds the queue and the free list whole and leaves them
// so; a node is on at most one of them; an insert that lowers the next expiry
// and the event source's pass that raises it never interleave.
// Costs: the waits that take, queue or give back a node and the event source's
// pass take it one at a time, each for a walk and a few relinks (the source
// signals fired events under it and runs callbacks after leaving it). A time
// read never takes it.
//
// Why the insert lowers the expiry word gNextExpiry under the lock. Without
// it, the source's pass (which raises the word from the value it served,
// by compare-and-swap) could lose the insert's expiry:
//
//   waiter (InsertEventNode, expiry 5)  | source (ServeEventQueue at 3)
//                                       | seen = gNextExpiry: 3
//                                       | walk: earliest expiry 9
//   link the node as head               |
//   lower gNextExpiry to 5: 3 is lower, |
//     nothing stored                    |
//                                       | CAS gNextExpiry 3 -> 9
//                                       | sleep to 9: the node fires late
//
// Under the lock the insert comes wholly before the walk (which then finds 5)
// or wholly after the raise (and lowers 9 to 5, waking the source).
//
// Not promised: the expiry word holds one time, the earliest asked for. A
// request that brings no node (quvane_iTSC_SetCallbackTime) and finds an
// earlier time there stores nothing, and the pass that serves that time
// raises the word to the queue's earliest expiry, past the request:
//
//   client (SetCallbackTime 5)          | source (ServeEventQueue at 3)
//   lower gNextExpiry to 5: 3 is lower, |
//     nothing stored                    |
//   gSourceWake is 3, not after 5:      |
//     no wake                           |
//                                       | walk: earliest expiry 9
//                                       | CAS gNextExpiry 3 -> 9
//                                       | gSourceWake = 9
//
// and the source next acts at 9. A DC request is kept in gDcRequest, which
// every pass reads; one that lands after the pass read it and before the
// raise is served by the next pass, at 9 here. A time that must be served on
// time is a queued node.
#ifndef QUVANE_WAIT_EVENT_QUEUE_LOCK_H
#define QUVANE_WAIT_EVENT_QUEUE_LOCK_H

#include <mutex>
#include <new>

namespace quvane {

// The lock itself; only EventQueueGuard and the fork's renewal below touch it.
inline std::mutex gEventQueueLock;

// Holds the event queue's lock for its scope. A function whose name ends in
// Locked expects its caller to hold one.
class EventQueueGuard {
 public:
  EventQueueGuard() { gEventQueueLock.lock(); }
  ~EventQueueGuard() { gEventQueueLock.unlock(); }
  EventQueueGuard(const EventQueueGuard&) = delete;
  EventQueueGuard& operator=(const EventQueueGuard&) = delete;
};

// In the child of a fork, where only the forking thread lives on: false when
// the lock was free at the fork; true when one of the parent's other threads
// held it, after giving the child a fresh lock (what that holder was changing
// may be half done).
inline bool RenewEventQueueLockInForkChild() {
  if (gEventQueueLock.try_lock()) {
    gEventQueueLock.unlock();
    return false;
  }
  new (&gEventQueueLock) std::mutex;
  return true;
}

}  // namespace quvane

#endif
