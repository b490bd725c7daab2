/*
 * Checks the two client-event waits, quvane_iTSCEvent_Wait_C and its callback form, in sleep mode,
 * event mode with the queue disabled, and event mode with a set number of free nodes. Each test
 * sets the mode or node count first, then installs a hook in gRecorder that stands in for the
 * platform wait, calls the wait, and compares the result with the recorded waits, the queue and
 * the free list. A result of 128 means the wait was refused.
 */
#include <gtest/gtest.h>

#include "quvane/quvane.h"
#include "wait/controlled_clock.h"

namespace quvane::testing {
namespace {

// Made-up addresses, only compared and handed on: the recorder's hooks answer the waits, so no
// real event is needed.
void* const kClientEvent = reinterpret_cast<void*>(uintptr_t{0xC1});
void* const kCallback = reinterpret_cast<void*>(uintptr_t{0xCB});

using EventWaitsTest = ControlledClockTest;

TEST_F(EventWaitsTest, SleepModeRoundsTheTimeOutUpByAMillisecond) {
  // The expected wait is us / 1000 + 1, so an exact multiple gains a whole millisecond: 1000 gives
  // 2, and 4294967294 gives 4294967 + 1. 0xFFFFFFFF is not divided but becomes kInfinite.
  struct Case {
    uint32_t us;
    uint32_t ms;
  } cases[] = {{0, 1}, {999, 1}, {1000, 2}, {0xFFFFFFFEu, 4294968}, {0xFFFFFFFFu, platform::kInfinite}};
  gRecorder.onWait = [](platform::Handle, uint32_t) { return platform::kWaitTimeout; };
  for (const Case& c : cases) {
    gRecorder.waits.clear();
    EXPECT_EQ(quvane_iTSCEvent_Wait_C(kClientEvent, c.us), platform::kWaitTimeout);
    ASSERT_EQ(gRecorder.waits.size(), 1u);
    EXPECT_EQ(gRecorder.waits[0].handle, kClientEvent);
    EXPECT_EQ(gRecorder.waits[0].ms, c.ms) << c.us;
  }
  gRecorder.onWait = [](platform::Handle, uint32_t) { return platform::kWaitFailed; };
  EXPECT_EQ(quvane_iTSCEvent_Wait_C(nullptr, 10), platform::kWaitFailed);  // handed on unchanged
}

TEST_F(EventWaitsTest, CallbackFormHasNoSleepMode) {
  EnableEventMode(2);
  // The queue already has two free nodes, so only the mode can cause the refusal. The marker 0x55
  // in out would reveal even a null being written.
  engine_->SetMode(kModeSleep);
  EventNode* out = reinterpret_cast<EventNode*>(uintptr_t{0x55});
  const Time64 expiry = FromU64(100);
  EXPECT_EQ(quvane_iTSCEvent_Wait_Callback_C(kClientEvent, &expiry, kCallback, nullptr, 0, &out), 128u);
  EXPECT_EQ(out, reinterpret_cast<EventNode*>(uintptr_t{0x55}));
  EXPECT_EQ(FreeNodeCount(), 2u);
}

TEST_F(EventWaitsTest, EventModeWithQueueDisabledQueuesNothing) {
  engine_->SetMode(kModeEvent);
  for (uint32_t us : {0u, 1000u, 0xFFFFFFFFu}) EXPECT_EQ(quvane_iTSCEvent_Wait_C(kClientEvent, us), 128u);
  EXPECT_EQ(quvane_iTSCEvent_Wait_C(nullptr, 1000), 128u);
  const Time64 expiry = FromU64(100);
  EXPECT_EQ(quvane_iTSCEvent_Wait_Callback_C(nullptr, &expiry, nullptr, nullptr, 0, nullptr), 128u);
  EXPECT_TRUE(gRecorder.waits.empty());
}

TEST_F(EventWaitsTest, EventModeNullHandleInfiniteAndEmptyFreeList) {
  EnableEventMode(1);
  EXPECT_EQ(quvane_iTSCEvent_Wait_C(nullptr, 1000), 128u);
  gRecorder.onWait = [](platform::Handle, uint32_t) { return 0u; };
  // An infinite wait needs no expiry, so it goes straight to the client's event.
  EXPECT_EQ(quvane_iTSCEvent_Wait_C(kClientEvent, 0xFFFFFFFFu), 0u);
  ASSERT_EQ(gRecorder.waits.size(), 1u);
  EXPECT_EQ(gRecorder.waits[0].ms, platform::kInfinite);
  EXPECT_EQ(FreeNodeCount(), 1u);  // no node used
  // Takes the only node, so the finite wait below is refused and the count of waits stays at 1.
  AcquireEventNode();
  EXPECT_EQ(quvane_iTSCEvent_Wait_C(kClientEvent, 1000), 128u);
  EXPECT_EQ(gRecorder.waits.size(), 1u);
}

TEST_F(EventWaitsTest, FiredNodeGivesTimeOutAndTheClientsEventGivesZero) {
  EnableEventMode(1);
  FireOnWait();
  // The fired node decides the result: a wake through the client's event still counts as a
  // time-out once the node has fired.
  EXPECT_EQ(quvane_iTSCEvent_Wait_C(kClientEvent, 500), platform::kWaitTimeout);
  // The client's event wins: the node was not fired and leaves the queue.
  bool queuedWhileWaiting = false;
  gRecorder.onWait = [&](platform::Handle handle, uint32_t) {
    // Sampled inside the hook because the node has left the queue by the time the call returns.
    queuedWhileWaiting = QueuedNodeWithHandle(handle) != nullptr;
    return platform::kWaitObject0;
  };
  EXPECT_EQ(quvane_iTSCEvent_Wait_C(kClientEvent, 500), 0u);
  EXPECT_TRUE(queuedWhileWaiting);
  EXPECT_EQ(gEventQueue.load(), nullptr);
  EXPECT_EQ(FreeNodeCount(), 1u);
}

TEST_F(EventWaitsTest, EventModeExpiryCarriesAndCoversLongTimeOuts) {
  // One node serves all three cases, so each wait must give it back or the next would return 128.
  EnableEventMode(1);
  FireOnWait();
  struct Case {
    uint64_t now;
    uint32_t us;
    uint64_t expiry;
  } cases[] = {
      {0xFFFFFFFFull, 1000, 0xFFFFFFFFull + 1000000},           // carry into the high word
      {1000, 5000000, 1000 + 5000000000ull},                    // beyond the 32-bit product
      {1000, 0xFFFFFFFEu, 1000 + 0xFFFFFFFEull * 1000},
  };
  for (const Case& c : cases) {
    SetClock(c.now);
    expiries_.clear();
    EXPECT_EQ(quvane_iTSCEvent_Wait_C(kClientEvent, c.us), platform::kWaitTimeout);
    EXPECT_EQ(expiries_, std::vector<uint64_t>{c.expiry}) << c.us;
  }
}

TEST_F(EventWaitsTest, CallbackFormWhoHoldsTheNode) {
  // The call waits itself only when both handle and callback are null. Otherwise the node stays
  // queued, and autoRelease is 1 exactly when no out pointer was passed, as nobody then holds the
  // node.
  struct Case {
    void* handle;
    void* callback;
    bool withOut;
    uint32_t autoRelease;
    bool waitsItself;
  } cases[] = {
      {kClientEvent, nullptr, false, 1, false}, {kClientEvent, kCallback, true, 0, false},
      {nullptr, kCallback, false, 1, false},    {nullptr, kCallback, true, 0, false},
      {nullptr, nullptr, false, 0, true},       {nullptr, nullptr, true, 0, true},
  };
  for (const Case& c : cases) {
    EnableEventMode(1);
    gRecorder.waits.clear();
    gRecorder.onWait = [](platform::Handle handle, uint32_t) {
      EXPECT_NE(QueuedNodeWithHandle(handle), nullptr);
      return platform::kWaitObject0;
    };
    EventNode* out = nullptr;
    // The high word is 1 and the low word 5, so losing either half would show.
    const Time64 expiry = FromU64(0x100000005ull);
    void* arg = reinterpret_cast<void*>(uintptr_t{0xA});
    EXPECT_EQ(quvane_iTSCEvent_Wait_Callback_C(c.handle, &expiry, c.callback, arg, 1,
                                               c.withOut ? &out : nullptr),
              0u);
    EventNode& node = nodes_[0];
    if (c.withOut) {
      // This holds for the self-waiting case too, where the node is already back on the free list.
      EXPECT_EQ(out, &node);
    }
    EXPECT_EQ(node.autoRelease, c.autoRelease);
    EXPECT_EQ(node.isGlobal, 1u);
    EXPECT_EQ(node.callback, c.callback);
    EXPECT_EQ(node.callbackArg, arg);
    EXPECT_EQ(ToU64(node.expiry), 0x100000005ull);
    if (c.waitsItself) {
      EXPECT_EQ(node.handle, node.ownEvent);
      ASSERT_EQ(gRecorder.waits.size(), 1u);
      EXPECT_EQ(gRecorder.waits[0].handle, node.ownEvent);
      EXPECT_EQ(gEventQueue.load(), nullptr);
      EXPECT_EQ(FreeNodeCount(), 1u);
    } else {
      // With a callback and no handle this stays null; the node's own event is not put in its
      // place.
      EXPECT_EQ(node.handle, c.handle);
      EXPECT_TRUE(gRecorder.waits.empty());
      EXPECT_EQ(gEventQueue.load(), &node);
      EXPECT_EQ(FreeNodeCount(), 0u);
    }
    // Queued cases leave the node linked, so both lists are emptied before the next case sets them
    // up again.
    gEventQueue.store(nullptr);
    gEventFreeList.store(nullptr);
  }
}

TEST_F(EventWaitsTest, CallbackFormWithEmptyFreeListQueuesNothing) {
  // Event mode is on here but has no nodes, which gives the same 128 as a disabled queue.
  EnableEventMode(0);
  EventNode* out = nullptr;
  const Time64 expiry = FromU64(10);
  EXPECT_EQ(quvane_iTSCEvent_Wait_Callback_C(kClientEvent, &expiry, nullptr, nullptr, 0, &out), 128u);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace quvane::testing
