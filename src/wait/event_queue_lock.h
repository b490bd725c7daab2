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
