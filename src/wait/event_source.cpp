// Start, run and stop of the library's own event source.
#include "wait/event_source.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "clock/engine_registers.h"
#include "platform/allocation.h"
#include "platform/platform.h"
#include "time/time64_ops.h"
#include "wait/event_queue.h"

namespace quvane {

namespace {

struct EventSource {
  EventNode nodes[kEventSourceNodes];
  // The queue's self-timed mark of each node, under its lock.
  bool selfTimed[kEventSourceNodes];
  // The engine the source started on. At process end, or when a stop left
  // the thread in a client's callback, the module clears gTimingEngine but
  // leaves the engine alive, and the thread goes on reading it.
  QpcTimingEngine* engine;
  platform::Handle sleeper;
  platform::Handle thread;
  // Set by the stop (release, after the switch to sleep mode); the thread's
  // loop reads it (acquire) before each pass.
  std::atomic<bool> stopping;
  // Set by the thread once every node is back and the queue is disabled.
  std::atomic<bool> drained;
  // Set by a stop that gave up waiting for the thread (a client's callback
  // outlived the join): the queue is no longer the thread's to drain.
  std::atomic<bool> abandoned;
};

// The running source. Published with a release store once it is whole (its
// sleeper, nodes and thread); every load is an acquire that pairs with it, so
// a waker that finds the source finds its sleeper.
std::atomic<EventSource*> gEventSource{nullptr};

// The longest sleep: a safety net only, since every earlier expiry wakes the thread.
constexpr uint64_t kLongestSleepNs = 1000000000;
constexpr uint64_t kDrainPollNs = 100000;
constexpr uint64_t kDrainLimitNs = 1000000000;
constexpr uint32_t kJoinLimitMs = 3000;

Time64 LocalNow(const EventSource* source) {
  Time64 now;
  source->engine->ReadLocalTimeC(&now);
  return now;
}

// Under the queue's lock, which orders the relaxed load of the free list.
uint32_t FreeNodeCount() {
  uint32_t count = 0;
  for (EventNode* n = gEventFreeList.load(std::memory_order_relaxed); n && count <= kEventSourceNodes; n = n->next) {
    ++count;
  }
  return count;
}

// Fires whatever is still queued until every node is back, or the time limit
// passes with some still out (a client keeps one), then closes the queue
// under its lock: no wait takes or queues a node the source will not fire,
// and a node that comes back later goes to no list, not even a later
// source's. A node queued between the last pass and the close is fired by
// one more pass. An abandoned source stops at once: a later source may own
// the queue by then.
void Drain(EventSource* source) {
  const Time64 limit = TimeAdd(LocalNow(source), FromU64(kDrainLimitNs));
  // Pairs with the release store in StopEventSource: once it is seen, the stop
  // has closed the queue (or is about to, under the lock) in the thread's place.
  while (!source->abandoned.load(std::memory_order_acquire)) {
    ServeEventQueue(LocalNow(source), true);
    {
      EventQueueGuard lock;
      const bool allBack = FreeNodeCount() == kEventSourceNodes;
      if (allBack || !TimeLess(LocalNow(source), limit)) {
        CloseEventQueueLocked();
        // Pairs with the acquire load in StopEventSource, which the join
        // (or the stop's own call of Drain) already orders after this.
        source->drained.store(allBack, std::memory_order_release);
        break;
      }
    }
    platform::SleepUntilWoken(source->sleeper, kDrainPollNs);
  }
  if (!source->abandoned.load(std::memory_order_acquire)) ServeEventQueue(LocalNow(source), true);
}

// Sleeps to the earliest expiry on a deadline derived from local time, and
// checks local time again on waking: a wake that comes early only serves again.
void RunEventSource(void* arg) {
  auto* source = static_cast<EventSource*>(arg);
  platform::UseFinestTimerSlack();
  // Pairs with the release store in StopEventSource; a stop set during a
  // sleep also wakes the sleeper, so the thread sees it at once.
  while (!source->stopping.load(std::memory_order_acquire)) {
    const Time64 wake = ServeEventQueue(LocalNow(source), false);
    const Time64 now = LocalNow(source);
    if (TimeLess(now, wake)) {
      const Time64 toGo = TimeSub(wake, now);
      platform::SleepUntilWoken(source->sleeper, toGo.hi ? kLongestSleepNs : std::min<uint64_t>(toGo.lo, kLongestSleepNs));
    }
  }
  Drain(source);
}

void ReleaseSource(EventSource* source) {
  for (EventNode& node : source->nodes) {
    if (node.ownEvent) platform::CloseHandle(node.ownEvent);
  }
  if (source->sleeper) platform::DestroySleeper(source->sleeper);
  source->~EventSource();
  platform::Release(source);
}

// The child of a fork has no source thread, and a parent's thread may have
// held the queue lock at the fork: the child falls back to sleep mode and
// leaves the source's memory alone. It has one thread, so the orders below
// pair with nothing there; they are those of the same accesses in a stop.
void FallBackToSleepInChild() {
  if (!gEventSource.exchange(nullptr, std::memory_order_acq_rel)) return;
  if (QpcTimingEngine* engine = gTimingEngine.load(std::memory_order_acquire)) engine->SetMode(kModeSleep);
  gEventQueueReady.store(0, std::memory_order_release);
}

}  // namespace

bool EventSourceConfigured(const char* path) {
  return platform::GetPrivateProfileInt("SystemSettings", "TimingEngineEventSource", 0, path) != 0;
}

void StartConfiguredEventSource() {
  if (EventSourceConfigured(platform::ConfigurationFilePath())) StartEventSource();
}

bool StartEventSource() {
  // Pairs with the release store in iTSCEvent_Initialize_C.
  QpcTimingEngine* engine = gTimingEngine.load(std::memory_order_acquire);
  if (!engine || gEventSource.load(std::memory_order_acquire)) return false;
  void* storage = platform::AllocateZeroed(sizeof(EventSource));
  if (!storage) return false;
  auto* source = new (storage) EventSource{};
  source->engine = engine;
  source->sleeper = platform::CreateSleeper();
  bool made = source->sleeper != nullptr;
  for (EventNode& node : source->nodes) {
    node.ownEvent = made ? platform::CreateEvent(false, false) : nullptr;
    made = made && node.ownEvent;
  }
  if (!made) {
    ReleaseSource(source);
    return false;
  }
  // An exchange, so two starts register one handler; nothing is published
  // with it.
  static std::atomic<bool> forkHandlerSet{false};
  if (!forkHandlerSet.exchange(true)) platform::CallInForkChild(FallBackToSleepInChild);
  // The thread first: until the nodes are published nothing can queue, so a
  // thread that cannot be started leaves nothing for a waiter to hold.
  source->thread = platform::StartThread(RunEventSource, source);
  if (!source->thread) {
    ReleaseSource(source);
    return false;
  }
  OpenEventQueue(source->nodes, kEventSourceNodes, source->selfTimed);
  // Pairs with the acquire loads and exchanges of gEventSource.
  gEventSource.store(source, std::memory_order_release);
  engine->SetMode(kModeEvent);
  return true;
}

bool StopEventSource(bool processTerminating) {
  if (processTerminating) {
    // The source stays published, so its memory stays reachable for the
    // abandoned thread and for a leak checker at exit.
    if (EventSource* source = gEventSource.load(std::memory_order_acquire)) platform::AbandonThread(source->thread);
    return false;
  }
  // The acquire half pairs with the start's release store; the exchange lets
  // one stop take the source.
  EventSource* source = gEventSource.exchange(nullptr, std::memory_order_acq_rel);
  if (!source) return true;
  if (QpcTimingEngine* engine = gTimingEngine.load(std::memory_order_acquire)) engine->SetMode(kModeSleep);
  const bool threadRuns = platform::ReadyThreadEnd(source->thread);
  // Pairs with the acquire load in RunEventSource, which then drains. A wait
  // that still saw event mode may queue a node after this: the drain fires it.
  source->stopping.store(true, std::memory_order_release);
  platform::WakeSleeper(source->sleeper);
  bool left = true;
  if (!threadRuns) {
    // The thread never began (started in the loader's attach and unloaded
    // before the loader let it run): the stop drains in its place.
    Drain(source);
  } else if (!platform::JoinThread(source->thread, kJoinLimitMs)) {
    // Still in a client's callback: it keeps the library's code for itself
    // and ends on its own; the queue is disabled here in its place.
    // Pairs with the acquire loads in Drain.
    source->abandoned.store(true, std::memory_order_release);
    EventQueueGuard lock;
    CloseEventQueueLocked();
    left = false;
  }
  // A thread that did not end, or nodes that did not come back, may still be
  // used: their memory stays.
  if (left && source->drained.load(std::memory_order_acquire)) ReleaseSource(source);
  return left;
}

bool EventSourceRunning() { return gEventSource.load(std::memory_order_acquire) != nullptr; }

void WakeEventSource() {
  if (EventSource* source = gEventSource.load(std::memory_order_acquire)) platform::WakeSleeper(source->sleeper);
}

}  // namespace quvane
