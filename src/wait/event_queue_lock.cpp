/*
 * Backs the scoped guard with one mutex, locked on construction and unlocked on destruction, which
 * a fork child replaces only when try_lock fails.
 */
#include "wait/event_queue_lock.h"

#include <mutex>
#include <new>

namespace quvane {

namespace {
std::mutex gEventQueueLock;
}  // namespace

EventQueueGuard::EventQueueGuard() { gEventQueueLock.lock(); }

EventQueueGuard::~EventQueueGuard() { gEventQueueLock.unlock(); }

bool RenewEventQueueLockInForkChild() {
  if (gEventQueueLock.try_lock()) {
    gEventQueueLock.unlock();
    return false;
  }
  new (&gEventQueueLock) std::mutex;
  return true;
}

}  // namespace quvane
