// Event objects with Windows semantics. Handles are numbers into a table of
// live events, never pointers: a null, closed or made-up handle is found
// missing in the table and fails without touching memory. Every caller in an
// operation holds a use of the object, so closing a handle while another
// thread waits on it only ends that wait (WAIT_FAILED) and frees the object
// when its last user leaves. As on Windows, SetEvent releases blocked waiters
// at once (one for auto-reset, all for manual-reset): a ResetEvent or another
// thread's wait that follows before they run cannot take the release away.
// In the usual terms, a direct handoff to a FIFO queue of waiters, each
// asleep on a word of its own as an MCS lock's queue nodes are.
//
// A blocked thread sleeps on a word of its own (a futex with an absolute
// CLOCK_MONOTONIC deadline, clock_nanosleep(TIMER_ABSTIME)'s timer), and one
// that wakes at its time-out takes the event's lock only to leave the queue:
// no system call lies between its wake-up and its return.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <new>

#include "platform/allocation.h"
#include "platform/platform.h"
#include "platform/posix/deadline.h"
#include "platform/posix/finest_timer_slack.h"

namespace quvane::platform {

namespace {

constexpr uint32_t kErrorNotEnoughMemory = 8;

// The longest time-out of WaitForSingleObjectNs, far inside the monotonic
// clock's range (about 36 years); a longer one waits this long.
constexpr uint64_t kLongestTimedWaitNs = uint64_t{1} << 60;

// What woke a queued waiter, stored under the event's lock once it left the
// queue: its word is the futex it sleeps on.
enum WaiterState : uint32_t { kQueued = 0, kReleased = 1, kClosed = 2 };

// A thread blocked in WaitForSingleObject, queued on its event in arrival
// order. state is the waiter's futex word: written only under the event's
// lock (Wake), read by its own thread with or without that lock.
struct Waiter {
  Waiter* next = nullptr;
  std::atomic<uint32_t> state{kQueued};
};

struct EventObject {
  std::mutex lock;
  bool manualReset = false;
  bool signalled = false;
  bool closed = false;
  Waiter* firstWaiter = nullptr;  // under lock
  Waiter* lastWaiter = nullptr;
  uint32_t users = 1;  // the table's own use plus callers inside an operation; under gTableLock
};

// A handle is (serial << kSlotBits) | slot; the serial changes on every reuse
// of a slot, so a stale handle does not reach the slot's next event.
constexpr uint32_t kSlotBits = 14;
constexpr uintptr_t kSlotCount = uintptr_t{1} << kSlotBits;

struct Slot {
  EventObject* object;
  uintptr_t serial;
};

std::mutex gTableLock;
Slot gTable[kSlotCount];
uintptr_t gNextSlot = 0;

Handle MakeHandle(uintptr_t slot, uintptr_t serial) {
  return reinterpret_cast<Handle>((serial << kSlotBits) | slot);
}

// The slot a handle names while its event is live, else null; gTableLock held.
Slot* FindSlot(Handle handle) {
  const auto value = reinterpret_cast<uintptr_t>(handle);
  Slot& slot = gTable[value & (kSlotCount - 1)];
  if (slot.object == nullptr || slot.serial != (value >> kSlotBits)) return nullptr;
  return &slot;
}

void Destroy(EventObject* object) {
  object->~EventObject();
  Release(object);
}

// Takes a use of the event behind handle; null with the last error set when there is none.
EventObject* Use(Handle handle) {
  std::lock_guard<std::mutex> table(gTableLock);
  Slot* slot = FindSlot(handle);
  if (!slot) {
    SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
  ++slot->object->users;
  return slot->object;
}

void Leave(EventObject* object) {
  bool last;
  {
    std::lock_guard<std::mutex> table(gTableLock);
    last = --object->users == 0;
  }
  if (last) Destroy(object);
}

void Enqueue(EventObject* object, Waiter* waiter) {
  if (object->lastWaiter) {
    object->lastWaiter->next = waiter;
  } else {
    object->firstWaiter = waiter;
  }
  object->lastWaiter = waiter;
}

// Takes a waiter that leaves at its time-out out of the queue.
void Dequeue(EventObject* object, Waiter* waiter) {
  Waiter* before = nullptr;
  for (Waiter* w = object->firstWaiter; w != waiter; w = w->next) before = w;
  (before ? before->next : object->firstWaiter) = waiter->next;
  if (object->lastWaiter == waiter) object->lastWaiter = before;
}

// Stores why waiter leaves the queue and wakes its thread. Its next was read
// before: once the state is seen the waiter may be gone (the wake then names
// a stale address, which wakes nothing or costs a spurious wake that every
// futex sleeper takes again).
void Wake(Waiter* waiter, WaiterState why) {
  // Pairs with the acquire loads in Block and WaitUntil. A waiter released by
  // a set returns without the event's lock, so this is what orders the
  // setter's earlier stores before the waiter's return, as on Windows.
  waiter->state.store(why, std::memory_order_release);
  syscall(SYS_futex, &waiter->state, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Takes the first queued waiter out and wakes it with why, or every one when
// all is set; false when none waits. Under the event's lock.
bool WakeWaiters(EventObject* object, WaiterState why, bool all) {
  if (!object->firstWaiter) return false;
  do {
    Waiter* waiter = object->firstWaiter;
    object->firstWaiter = waiter->next;
    Wake(waiter, why);
  } while (all && object->firstWaiter);
  if (!object->firstWaiter) object->lastWaiter = nullptr;
  return true;
}

// Sleeps on the waiter's word until it leaves kQueued or the deadline (none:
// no time-out) passes; a signal or a spurious wake sleeps again.
void Block(Waiter* waiter, const timespec* deadline) {
  // Pairs with the release store in Wake. The futex call compares the word
  // again in the kernel, so a wake between this load and the sleep is not lost.
  while (waiter->state.load(std::memory_order_acquire) == kQueued) {
    const long r = syscall(SYS_futex, &waiter->state, FUTEX_WAIT_BITSET_PRIVATE, kQueued, deadline, nullptr,
                           FUTEX_BITSET_MATCH_ANY);
    if (r != 0 && errno == ETIMEDOUT) return;
  }
}

// In the child of a fork only the forking thread lives on: the locks that the
// parent's other threads held, the waiters they queued (which would take a
// release meant for a live thread) and the uses they held die with them.
void ResetInForkChild() {
  new (&gTableLock) std::mutex;
  for (Slot& slot : gTable) {
    EventObject* object = slot.object;
    if (!object) continue;
    new (&object->lock) std::mutex;
    object->firstWaiter = nullptr;
    object->lastWaiter = nullptr;
    object->users = 1;
  }
}

[[maybe_unused]] const bool gForkResetRegistered = (CallInForkChild(ResetInForkChild), true);

}  // namespace

Handle CreateEvent(bool manualReset, bool initialState) {
  EventObject* object = CreateObject<EventObject>();
  if (!object) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  object->manualReset = manualReset;
  object->signalled = initialState;
  std::lock_guard<std::mutex> table(gTableLock);
  for (uintptr_t tried = 0; tried < kSlotCount; ++tried) {
    const uintptr_t index = gNextSlot;
    gNextSlot = (gNextSlot + 1) & (kSlotCount - 1);
    Slot& slot = gTable[index];
    if (slot.object) continue;
    slot.object = object;
    ++slot.serial;
    return MakeHandle(index, slot.serial);
  }
  Destroy(object);
  SetLastError(kErrorNotEnoughMemory);
  return nullptr;
}

bool SetEvent(Handle event) {
  EventObject* object = Use(event);
  if (!object) return false;
  {
    std::lock_guard<std::mutex> lock(object->lock);
    const bool released = WakeWaiters(object, kReleased, object->manualReset);
    // An auto-reset event that released a waiter is reset by that release.
    if (object->manualReset || !released) object->signalled = true;
  }
  Leave(object);
  return true;
}

bool ResetEvent(Handle event) {
  EventObject* object = Use(event);
  if (!object) return false;
  {
    std::lock_guard<std::mutex> lock(object->lock);
    object->signalled = false;
  }
  Leave(object);
  return true;
}

bool CloseHandle(Handle handle) {
  EventObject* object;
  {
    std::lock_guard<std::mutex> table(gTableLock);
    Slot* slot = FindSlot(handle);
    if (!slot) {
      SetLastError(kErrorInvalidHandle);
      return false;
    }
    object = slot->object;
    slot->object = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(object->lock);
    object->closed = true;
    WakeWaiters(object, kClosed, true);
  }
  Leave(object);
  return true;
}

namespace {

// WaitForSingleObject until deadline on the monotonic clock, or with no
// time-out when deadline is null. A waiter released by a set returns without
// the event's lock.
uint32_t WaitUntil(Handle handle, const timespec* deadline) {
  EventObject* object = Use(handle);
  if (!object) return kWaitFailed;
  uint32_t result = kWaitTimeout;
  Waiter waiter;
  {
    std::unique_lock<std::mutex> lock(object->lock);
    if (!object->signalled && !object->closed) {
      Enqueue(object, &waiter);
      lock.unlock();
      Block(&waiter, deadline);
      // Pairs with the release store in Wake, as Block's loads do.
      if (waiter.state.load(std::memory_order_acquire) != kReleased) {
        lock.lock();
        // A set or close that came after the time-out, before the lock, counts.
        // Relaxed: under the event's lock, which Wake's store was made under.
        if (waiter.state.load(std::memory_order_relaxed) == kQueued) Dequeue(object, &waiter);
      }
    }
    // Pairs with the release store in Wake; read with or without the lock.
    if (waiter.state.load(std::memory_order_acquire) == kReleased) {
      result = kWaitObject0;
    } else if (object->signalled) {
      if (!object->manualReset) object->signalled = false;
      result = kWaitObject0;
    } else if (object->closed) {
      SetLastError(kErrorInvalidHandle);
      result = kWaitFailed;
    }
  }
  Leave(object);
  return result;
}

}  // namespace

uint32_t WaitForSingleObject(Handle handle, uint32_t milliseconds) {
  if (milliseconds == kInfinite) return WaitUntil(handle, nullptr);
  const timespec deadline = DeadlineAfterMs(CLOCK_MONOTONIC, milliseconds);
  return WaitUntil(handle, &deadline);
}

uint32_t WaitForSingleObjectNs(Handle handle, uint64_t ns) {
  // The deadline first: setting the slack must not move it on.
  const timespec deadline = DeadlineAfterNs(CLOCK_MONOTONIC, std::min(ns, kLongestTimedWaitNs));
  const FinestTimerSlackScope slack;
  return WaitUntil(handle, &deadline);
}

}  // namespace quvane::platform
