// A timing engine on a counter the test sets (1 count = 1 clock = 1 ns), with
// a Sleep, WaitForSingleObject and ResetEvent that record their calls. The
// recording Sleep moves the clock on by the milliseconds slept, and the
// recording wait hands each call to onWait, so waits run without sleeping.
#ifndef QUVANE_TESTS_WAIT_CONTROLLED_CLOCK_H
#define QUVANE_TESTS_WAIT_CONTROLLED_CLOCK_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "clock/engine_registers.h"
#include "clock/qpc_timing_engine.h"
#include "platform/platform.h"
#include "time/time64_ops.h"
#include "wait/event_queue.h"
#include "wait/wait_services.h"

namespace quvane::testing {

struct RecordedWait {
  platform::Handle handle;
  uint32_t ms;
};

struct Recorder {
  std::vector<uint32_t> sleeps;
  std::vector<RecordedWait> waits;
  std::vector<platform::Handle> resets;
  // Called for every WaitForSingleObject; its result is the wait's result.
  std::function<uint32_t(platform::Handle, uint32_t)> onWait;
  // Called before every read of the counter.
  std::function<void()> onRead;
};

inline std::atomic<uint64_t> gControlledCounter{0};
inline Recorder gRecorder;

inline uint64_t ReadControlledCounter() {
  if (gRecorder.onRead) gRecorder.onRead();
  return gControlledCounter.load(std::memory_order_relaxed);
}

inline void RecordSleep(uint32_t ms) {
  gRecorder.sleeps.push_back(ms);
  gControlledCounter.fetch_add(uint64_t{ms} * 1000000u);
}

inline uint32_t RecordWait(platform::Handle handle, uint32_t ms) {
  gRecorder.waits.push_back({handle, ms});
  return gRecorder.onWait ? gRecorder.onWait(handle, ms) : platform::kWaitObject0;
}

inline bool RecordReset(platform::Handle handle) {
  gRecorder.resets.push_back(handle);
  return true;
}

// The queued node whose handle is handle, or null.
inline EventNode* QueuedNodeWithHandle(platform::Handle handle) {
  for (EventNode* n = gEventQueue.load(); n; n = n->next) {
    if (n->handle == handle) return n;
  }
  return nullptr;
}

class ControlledClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gControlledCounter.store(0);
    gRecorder = Recorder{};
    ASSERT_EQ(InitializeTimingEngine(ReadControlledCounter, 1000000000), 0);
    engine_ = gTimingEngine.load();
    gWaitServices = WaitServices{RecordSleep, RecordWait, RecordReset};
  }

  void TearDown() override {
    gWaitServices = kPlatformWaitServices;
    gEventQueueReady.store(0);
    gEventQueue.store(nullptr);
    gEventFreeList.store(nullptr);
    gTimingEngine.store(nullptr);
    engine_->Destroy(1);
  }

  static void SetClock(uint64_t ns) { gControlledCounter.store(ns); }

  // Event mode with the queue enabled and the given nodes on the free list,
  // each with a distinct made-up own event; nodes_[0] on top.
  void EnableEventMode(uint32_t nodeCount) {
    nodes_.assign(nodeCount, EventNode{});
    for (uint32_t i = 0; i < nodeCount; ++i) {
      nodes_[i].ownEvent = reinterpret_cast<platform::Handle>(uintptr_t{0x1000} + i);
    }
    OpenEventQueueWith(nodes_);
    engine_->SetMode(kModeEvent);
  }

  // What an event source's start does: its nodes on the free list, nodes[0]
  // on top, and the queue enabled.
  static void OpenEventQueueWith(std::vector<EventNode>& nodes) {
    OpenEventQueue(nodes.data(), static_cast<uint32_t>(nodes.size()));
  }

  // Makes every wait act as the event source would: the node waited on is
  // fired, the clock moves to its expiry, and the expiry is recorded.
  void FireOnWait() {
    gRecorder.onWait = [this](platform::Handle handle, uint32_t) {
      if (EventNode* node = QueuedNodeWithHandle(handle)) {
        expiries_.push_back(ToU64(LocalExpiry(node)));
        SetNodeFired(node, 1);
        if (TimeLess(FromU64(gControlledCounter.load()), LocalExpiry(node))) {
          SetClock(ToU64(LocalExpiry(node)));
        }
      }
      return platform::kWaitObject0;
    };
  }

  // What an event source's stop does when its drain gives up: the queue is
  // disabled and the free list emptied.
  static void CloseEventQueue() {
    EventQueueGuard lock;
    CloseEventQueueLocked();
  }

  uint32_t FreeNodeCount() const {
    uint32_t count = 0;
    for (EventNode* n = gEventFreeList.load(); n; n = n->next) ++count;
    return count;
  }

  QpcTimingEngine* engine_ = nullptr;
  std::vector<EventNode> nodes_;
  std::vector<uint64_t> expiries_;
};

}  // namespace quvane::testing

#endif
