// Event-mode waits on the waiter's own timer, on a clock the test moves: the
// expiry ends a wait that nothing fires, an early wake waits again, and a
// firing's signal is taken from the event exactly when the wait did not.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "quvane/quvane.h"
#include "wait/clock_waits.h"
#include "wait/controlled_clock.h"

namespace quvane::testing {
namespace {

constexpr uint64_t kNow = 5000000001;  // clocks: 5,000,000 us and 1 ns
constexpr uint32_t kNowUs = 5000000;
constexpr uint32_t kNowLow = static_cast<uint32_t>(kNow);
constexpr uint64_t kMs = 1000000;
constexpr uint64_t kClocksTarget = kNow + 777;
constexpr uint64_t kGlobalTarget = kNow + 3 * kMs;
void* const kClientEvent = reinterpret_cast<void*>(uintptr_t{0xC1});

struct TimedWaitCase {
  const char* name;
  std::function<uint64_t()> wait;
  uint64_t expiry;  // local clocks
  uint64_t result;
};

// Every event-mode wait, started at kNow, with the expiry it queues and the
// result it gives when it ends there.
std::vector<TimedWaitCase> EveryWait() {
  return {
      {"WaitMicroSeconds", [] { return quvane_iTSC_WaitMicroSeconds_C(250); }, kNow + 250000, kNowUs + 250},
      {"WaitUntilNextMultipleMicroSeconds", [] { return quvane_iTSC_WaitUntilNextMultipleMicroSeconds_C(1000); },
       5001000000, 5001000},
      {"WaitUntilMicroSeconds", [] { return quvane_iTSC_WaitUntilMicroSeconds_C(kNowUs + 500); }, 5000500000,
       kNowUs + 500},
      // Longer than the own timer's longest wait: slept in parts.
      {"WaitClocks", [] { return quvane_iTSC_WaitClocks_C(2500000000u); }, kNow + 2500000000u,
       static_cast<uint32_t>(kNow + 2500000000u)},
      {"WaitUntilClocks", [] { return quvane_iTSC_WaitUntilClocks_C(kNowLow + 100000); }, kNow + 100000,
       kNowLow + 100000},
      {"WaitUntilClocks64",
       [] {
         const Time64 t = FromU64(kClocksTarget);
         return quvane_iTSC_WaitUntilClocks64_C(&t);
       },
       kClocksTarget, static_cast<uint32_t>(kClocksTarget)},
      {"WaitUntilNextMultipleClocks", [] { return quvane_iTSC_WaitUntilNextMultipleClocks_C(1000); }, 5000001000,
       static_cast<uint32_t>(5000001000)},
      {"WaitUntilNextMultipleClocks64",
       [] {
         const Time64 period = FromU64(3 * kMs);
         Time64 out;
         return ToU64(*WaitUntilNextMultipleClocks64(&out, &period));
       },
       5001000000, 5001000000},
      {"WaitUntilGlobalClocks64",
       [] {
         const Time64 t = FromU64(kGlobalTarget);
         int32_t status = 9;
         Time64 time;
         quvane_iTSC_WaitUntilGlobalClocks64_C(&t, &status, &time, gOffsetGeneration.load());
         return status == 0 ? ToU64(time) : 0;
       },
       kGlobalTarget, kGlobalTarget},
      {"Wait_C", [] { return quvane_iTSCEvent_Wait_C(kClientEvent, 300); }, kNow + 300000, platform::kWaitTimeout},
      {"Wait_Callback_C waiting itself",
       [] {
         const Time64 expiry = FromU64(kNow + 4 * kMs);
         return quvane_iTSCEvent_Wait_Callback_C(nullptr, &expiry, nullptr, nullptr, 0, nullptr);
       },
       kNow + 4 * kMs, 0},
  };
}

using OwnTimerWaitsTest = ControlledClockTest;

// No firing at all: the waiter's own timer runs out, so every wait ends at
// its expiry exactly, the node unfired and back.
TEST_F(OwnTimerWaitsTest, EveryWaitEndsAtItsExpiryWithoutAFiring) {
  gRecorder.onTimedWait = [](platform::Handle, uint64_t) { return platform::kWaitTimeout; };
  for (const TimedWaitCase& c : EveryWait()) {
    SCOPED_TRACE(c.name);
    EnableEventMode(1);
    SetClock(kNow);
    gRecorder.waits.clear();
    EXPECT_EQ(c.wait(), c.result);
    EXPECT_EQ(gControlledCounter.load(), c.expiry);
    uint64_t slept = 0;
    for (const RecordedWait& w : gRecorder.waits) {
      EXPECT_TRUE(w.timed);
      EXPECT_LE(w.ns, 1000 * kMs) << "a longer wait wakes to read the time again";
      slept += w.ns;
    }
    EXPECT_EQ(slept, c.expiry - kNow);
    EXPECT_EQ(nodes_[0].fired, 0u);
    EXPECT_EQ(gEventQueue.load(), nullptr);
    EXPECT_EQ(FreeNodeCount(), 1u);
  }
}

// A wake before the expiry by the engine's time (the system's clock ran
// ahead of it) waits again for the rest.
TEST_F(OwnTimerWaitsTest, AnEarlyWakeWaitsAgainForTheRest) {
  EnableEventMode(1);
  SetClock(kNow);
  bool first = true;
  gRecorder.onTimedWait = [&first](platform::Handle, uint64_t) {
    if (first) gControlledCounter.fetch_sub(1000);
    first = false;
    return platform::kWaitTimeout;
  };
  EXPECT_EQ(quvane_iTSC_WaitClocks_C(2 * kMs), kNowLow + 2 * kMs);
  ASSERT_EQ(gRecorder.waits.size(), 2u);
  EXPECT_EQ(gRecorder.waits[0].ns, 2 * kMs);
  EXPECT_EQ(gRecorder.waits[1].ns, 1000u);
}

// A global expiry is converted again after each wake: an offset change
// during the wait that puts it 5 ms later in local time is waited out.
TEST_F(OwnTimerWaitsTest, AGlobalExpiryFollowsAnOffsetChangeDuringTheWait) {
  EnableEventMode(1);
  const Time64 offset = FromU64(50 * kMs);
  engine_->SetGlobalOffset(&offset);
  SetClock(kNow);
  Time64 read;
  engine_->ReadLocalTimeC(&read);  // takes the offset into record 0
  bool first = true;
  gRecorder.onTimedWait = [&](platform::Handle, uint64_t) {
    if (first) {
      const Time64 back = FromU64(0 - 5 * kMs);  // the offset less 5 ms
      engine_->SetGlobalOffset(&back);
    }
    first = false;
    return platform::kWaitTimeout;
  };
  const Time64 target = FromU64(kNow + 50 * kMs + 2 * kMs);
  Time64 time;
  quvane_iTSC_WaitUntilGlobalClocks64_C(&target, nullptr, &time, 0);
  ASSERT_EQ(gRecorder.waits.size(), 2u);
  EXPECT_EQ(gRecorder.waits[0].ns, 2 * kMs);
  EXPECT_EQ(gRecorder.waits[1].ns, 5 * kMs);
  EXPECT_EQ(ToU64(time), ToU64(target));
}

// Real events behind the nodes, fired as the event source fires them: under
// the queue's lock the node leaves the queue, its flag is set and its event
// signalled.
class OwnTimerSignalsTest : public ControlledClockTest {
 protected:
  void SetUp() override {
    ControlledClockTest::SetUp();
    EnableEventMode(1);
    nodes_[0].ownEvent = platform::CreateEvent(false, false);
    client_ = platform::CreateEvent(false, false);
    // Only the wait that takes a leftover signal is not on the own timer.
    gRecorder.onWait = [](platform::Handle handle, uint32_t ms) { return platform::WaitForSingleObject(handle, ms); };
    SetClock(kNow);
  }
  void TearDown() override {
    platform::CloseHandle(nodes_[0].ownEvent);
    platform::CloseHandle(client_);
    ControlledClockTest::TearDown();
  }

  static void FireAsTheSource(platform::Handle handle) {
    EventQueueGuard lock;
    EventNode* node = QueuedNodeWithHandle(handle);
    ASSERT_NE(node, nullptr);
    UnlinkLocked(node);
    node->prev = nullptr;
    node->next = nullptr;
    SetNodeFired(node, 1);
    platform::SetEvent(handle);
  }

  size_t UntimedWaits() const {
    return static_cast<size_t>(std::count_if(gRecorder.waits.begin(), gRecorder.waits.end(),
                                             [](const RecordedWait& w) { return !w.timed; }));
  }

  platform::Handle client_ = nullptr;
};

// The firing lands as the own timer ends the wait: its signal would end the
// event's next wait at once, so the wait takes it before it gives the node back.
TEST_F(OwnTimerSignalsTest, AFiringThatTheTimerBeatLeavesNoSignal) {
  struct Case {
    const char* name;
    std::function<uint32_t(platform::Handle client)> wait;
    bool onClientEvent;
  } cases[] = {
      {"WaitUntilNextMultipleMicroSeconds",
       [](platform::Handle) { return quvane_iTSC_WaitUntilNextMultipleMicroSeconds_C(1000); }, false},
      {"WaitClocks", [](platform::Handle) { return quvane_iTSC_WaitClocks_C(5000); }, false},
      {"Wait_Callback_C waiting itself",
       [](platform::Handle) {
         const Time64 expiry = FromU64(kNow + kMs);
         return quvane_iTSCEvent_Wait_Callback_C(nullptr, &expiry, nullptr, nullptr, 0, nullptr);
       },
       false},
      {"Wait_C", [](platform::Handle client) { return quvane_iTSCEvent_Wait_C(client, 700); }, true},
  };
  gRecorder.onTimedWait = [](platform::Handle handle, uint64_t) {
    FireAsTheSource(handle);
    return platform::kWaitTimeout;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetClock(kNow);
    gRecorder.waits.clear();
    const uint32_t result = c.wait(client_);
    if (c.onClientEvent) {
      EXPECT_EQ(result, platform::kWaitTimeout);
    }
    const platform::Handle event = c.onClientEvent ? client_ : nodes_[0].ownEvent;
    EXPECT_EQ(platform::WaitForSingleObject(event, 0), platform::kWaitTimeout) << "a signal was left";
    EXPECT_EQ(UntimedWaits(), 1u);
    EXPECT_EQ(gEventQueue.load(), nullptr);
    EXPECT_EQ(FreeNodeCount(), 1u);
    EXPECT_EQ(gEventFreeList.load()->next, nullptr);
  }
}

// The firing's signal ended the wait itself and the client set its event
// after it: only the firing's signal is taken, the client's stays.
TEST_F(OwnTimerSignalsTest, ASignalTheWaitTookIsNotTakenAgain) {
  gRecorder.onTimedWait = [this](platform::Handle handle, uint64_t) {
    FireAsTheSource(handle);
    const uint32_t taken = platform::WaitForSingleObject(handle, 0);
    platform::SetEvent(client_);
    return taken;
  };
  EXPECT_EQ(quvane_iTSCEvent_Wait_C(client_, 700), platform::kWaitTimeout);
  EXPECT_EQ(UntimedWaits(), 0u);
  EXPECT_EQ(platform::WaitForSingleObject(client_, 0), platform::kWaitObject0) << "the client's signal was taken";
  EXPECT_EQ(FreeNodeCount(), 1u);
}

}  // namespace
}  // namespace quvane::testing
