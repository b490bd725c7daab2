// An event source for tests and benchmarks: it makes waiter nodes with their
// own auto-reset events, pushes them on the free list, enables the queue and
// event mode, and from its own thread fires each queued node when its local
// expiry comes (fired set before the event is signalled), raising gNextExpiry
// as it serves it. It holds the queue lock whenever it reads or changes nodes.
#ifndef QUVANE_TESTS_SUPPORT_TEST_EVENT_SOURCE_H
#define QUVANE_TESTS_SUPPORT_TEST_EVENT_SOURCE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "clock/engine_registers.h"
#include "clock/qpc_timing_engine.h"
#include "platform/platform.h"
#include "time/time64_ops.h"
#include "wait/event_queue.h"

namespace quvane::testing {

class TestEventSource {
 public:
  // Builds nodeCount nodes and enables event mode on the engine in gTimingEngine;
  // with keepsSelfTimedMarks the queue keeps the nodes' self-timed marks, as
  // for the library's own source.
  explicit TestEventSource(uint32_t nodeCount, bool keepsSelfTimedMarks = false)
      : nodes_(nodeCount), selfTimed_(keepsSelfTimedMarks ? new bool[nodeCount]() : nullptr) {
    for (EventNode& node : nodes_) node.ownEvent = platform::CreateEvent(false, false);
    OpenEventQueue(nodes_.data(), nodeCount, selfTimed_.get());
    gTimingEngine.load()->SetMode(kModeEvent);
  }

  ~TestEventSource() {
    Stop();
    gTimingEngine.load()->SetMode(kModeSleep);
    {
      EventQueueGuard lock;
      CloseEventQueueLocked();
    }
    gEventQueue.store(nullptr);
    for (EventNode& node : nodes_) platform::CloseHandle(node.ownEvent);
  }

  TestEventSource(const TestEventSource&) = delete;
  TestEventSource& operator=(const TestEventSource&) = delete;

  // Starts the firing thread, which spins (yielding) so that it fires promptly.
  void Start() {
    running_.store(true);
    thread_ = std::thread([this] {
      while (running_.load(std::memory_order_relaxed)) {
        ServeDue();
        std::this_thread::yield();
      }
    });
  }

  void Stop() {
    if (!thread_.joinable()) return;
    running_.store(false);
    thread_.join();
  }

  // Fires every queued node whose local expiry has come, gives back the fired
  // nodes that release themselves, and raises gNextExpiry past what it served.
  void ServeDue() {
    EventQueueGuard lock;
    Time64 now;
    gTimingEngine.load()->ReadLocalTimeC(&now);
    const uint64_t served = gNextExpiry.load(std::memory_order_relaxed);
    EventNode* node = gEventQueue.load(std::memory_order_relaxed);
    Time64 next = kTimeNever;
    while (node) {
      EventNode* following = node->next;
      if (NodeFired(node) == 0) {
        const Time64 expiry = LocalExpiry(node);
        if (TimeLess(now, expiry)) {
          next = expiry;
          break;
        }
        Fire(node);
      }
      node = following;
    }
    // Only raise from the value read above: a wait may have lowered it meanwhile.
    uint64_t expected = served;
    if (!TimeLess(now, FromU64(served))) {
      gNextExpiry.compare_exchange_strong(expected, ToU64(next), std::memory_order_relaxed);
    }
  }

  EventNode* Node(uint32_t i) { return &nodes_[i]; }
  uint32_t NodeCount() const { return static_cast<uint32_t>(nodes_.size()); }
  uint32_t FiredCount() const { return fired_.load(); }

 private:
  void Fire(EventNode* node) {
    SetNodeFired(node, 1);
    fired_.fetch_add(1, std::memory_order_relaxed);
    if (node->handle) platform::SetEvent(node->handle);
    if (node->autoRelease) ReleaseEventNodeLocked(node);
  }

  std::vector<EventNode> nodes_;
  std::unique_ptr<bool[]> selfTimed_;
  std::atomic<bool> running_{false};
  std::atomic<uint32_t> fired_{0};
  std::thread thread_;
};

}  // namespace quvane::testing

#endif
