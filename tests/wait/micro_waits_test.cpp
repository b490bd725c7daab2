#include <gtest/gtest.h>

#include "quvane/quvane.h"
#include "wait/controlled_clock.h"

namespace quvane::testing {
namespace {

constexpr uint64_t kUs = 1000;  // clocks per microsecond

using MicroWaitsTest = ControlledClockTest;

TEST_F(MicroWaitsTest, EngineCountsOneClockPerCount) {
  SetClock(12345678901ull);
  Time64 now;
  engine_->ReadLocalTimeC(&now);
  EXPECT_EQ(ToU64(now), 12345678901ull);
}

TEST_F(MicroWaitsTest, WaitMicroSecondsRoundsToMilliseconds) {
  struct Case {
    uint32_t us;
    uint32_t ms;
  } cases[] = {{1, 1}, {500, 1}, {1000, 1}, {1500, 1}, {1501, 2}, {2500, 2}, {2501, 3}, {999499, 999}};
  for (const Case& c : cases) {
    SetClock(7000000 * kUs + 1);
    gRecorder.sleeps.clear();
    const uint32_t after = quvane_iTSC_WaitMicroSeconds_C(c.us);
    ASSERT_EQ(gRecorder.sleeps, std::vector<uint32_t>{c.ms}) << c.us;
    EXPECT_EQ(after, 7000000u + c.ms * 1000u) << c.us;  // the final read follows the sleep
  }
}

TEST_F(MicroWaitsTest, ZeroArgumentsReturnTheTimeWithoutSleeping) {
  SetClock(5000001 * kUs + 1);
  EXPECT_EQ(quvane_iTSC_WaitMicroSeconds_C(0), 5000001u);
  EXPECT_EQ(quvane_iTSC_WaitUntilNextMultipleMicroSeconds_C(0), 5000001u);
  EXPECT_EQ(quvane_iTSC_WaitUntilMicroSeconds_C(0), 5000001u);
  EXPECT_TRUE(gRecorder.sleeps.empty());
}

TEST_F(MicroWaitsTest, NextMultipleSleepsTheRoundedTimeToGo) {
  struct Case {
    uint64_t nowUs;
    uint32_t period;
    uint32_t ms;
  } cases[] = {
      {12345678, 1000, 1},    // targets 12,346,000: 322 us to go
      {12345000, 1000, 1},    // a whole period ahead
      {12344500, 2000, 2},    // 1,500 us to go: the half goes up
      {12344501, 2000, 1},    // 1,499 us to go
      {12345678, 1, 1},       // period 1 always sleeps 1 ms
      {(uint64_t{5} << 32) + 77, 1000000, 163},  // high word set: TimeDivide
  };
  for (const Case& c : cases) {
    SetClock(c.nowUs * kUs + 1);  // the extra clock keeps the microsecond exact
    gRecorder.sleeps.clear();
    quvane_iTSC_WaitUntilNextMultipleMicroSeconds_C(c.period);
    EXPECT_EQ(gRecorder.sleeps, std::vector<uint32_t>{c.ms}) << c.nowUs << " / " << c.period;
  }
}

TEST_F(MicroWaitsTest, WaitUntilMicroSecondsReachedAndCycleRules) {
  struct Case {
    uint64_t nowUs;
    uint32_t target;
    bool reached;
    uint32_t ms;
  } cases[] = {
      {5000000, 5000000, true, 0},
      {5000000, 4999001, true, 0},
      {5000000, 4999000, false, 4294966},  // 1000 behind: the next cycle
      {5000000, 5000400, false, 1},
      {5000000, 5001500, false, 2},
      {100, 0xFFFFFF00u, false, 4294967},  // ahead in this cycle; R has high word 1
      {(uint64_t{3} << 32) + 10, 2010, false, 2},  // high word carried into the target
  };
  for (const Case& c : cases) {
    SetClock(c.nowUs * kUs + 1);
    gRecorder.sleeps.clear();
    const uint32_t after = quvane_iTSC_WaitUntilMicroSeconds_C(c.target);
    if (c.reached) {
      EXPECT_TRUE(gRecorder.sleeps.empty()) << c.target;
      EXPECT_EQ(after, static_cast<uint32_t>(c.nowUs)) << c.target;
    } else {
      EXPECT_EQ(gRecorder.sleeps, std::vector<uint32_t>{c.ms}) << c.target;
    }
  }
}

TEST_F(MicroWaitsTest, EventModeWithQueueDisabledReturnsZeroAtOnce) {
  engine_->SetMode(kModeEvent);
  SetClock(9000000 * kUs);
  for (uint32_t arg : {0u, 1u, 1000u}) {
    EXPECT_EQ(quvane_iTSC_WaitMicroSeconds_C(arg), 0u);
    EXPECT_EQ(quvane_iTSC_WaitUntilNextMultipleMicroSeconds_C(arg), 0u);
    EXPECT_EQ(quvane_iTSC_WaitUntilMicroSeconds_C(arg), 0u);
  }
  EXPECT_TRUE(gRecorder.sleeps.empty());
  EXPECT_TRUE(gRecorder.waits.empty());
}

TEST_F(MicroWaitsTest, EventModeQueuesAbsoluteLocalExpiries) {
  EnableEventMode(2);
  FireOnWait();
  SetClock(12345678 * kUs + 1);
  quvane_iTSC_WaitMicroSeconds_C(250);
  SetClock(12345678 * kUs + 1);
  quvane_iTSC_WaitUntilNextMultipleMicroSeconds_C(1000);
  SetClock(12345678 * kUs + 1);
  quvane_iTSC_WaitUntilMicroSeconds_C(12400000);
  EXPECT_EQ(expiries_, (std::vector<uint64_t>{12345678 * kUs + 1 + 250 * kUs, 12346000 * kUs,
                                              12400000 * kUs}));
  // Each blocks on its own timer for the time from its read to its expiry.
  const uint64_t read = 12345678 * kUs + 1;
  const uint64_t spans[] = {250 * kUs, 12346000 * kUs - read, 12400000 * kUs - read};
  ASSERT_EQ(gRecorder.waits.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(gRecorder.waits[i].timed) << i;
    EXPECT_EQ(gRecorder.waits[i].ns, spans[i]) << i;
  }
  EXPECT_TRUE(gRecorder.sleeps.empty());
  EXPECT_EQ(gEventQueue.load(), nullptr);
  EXPECT_EQ(FreeNodeCount(), 2u);
}

// The node's own event may still be signalled from its last use, so the
// next-multiple wait resets it when the node held it. A client's event that
// the node held before belongs to that client, who may be about to take a
// signal from it: resetting it would leave that client blocked for ever.
TEST_F(MicroWaitsTest, NextMultipleResetsTheNodesOwnEventButNoClientsEvent) {
  EnableEventMode(1);
  FireOnWait();
  void* own = nodes_[0].ownEvent;
  nodes_[0].handle = own;
  quvane_iTSC_WaitUntilNextMultipleMicroSeconds_C(1000);
  EXPECT_EQ(gRecorder.resets, std::vector<void*>{own});
  quvane_iTSC_WaitMicroSeconds_C(10);
  EXPECT_EQ(gRecorder.resets.size(), 1u);  // the only wait that resets

  gRecorder.resets.clear();
  nodes_[0].handle = reinterpret_cast<void*>(uintptr_t{0x7777});  // a client's event
  quvane_iTSC_WaitUntilNextMultipleMicroSeconds_C(1000);
  EXPECT_TRUE(gRecorder.resets.empty());
}

TEST_F(MicroWaitsTest, EventModeReachedTargetGivesTheNodeBackWithoutWaiting) {
  EnableEventMode(1);
  SetClock(5000000 * kUs + 1);
  EXPECT_EQ(quvane_iTSC_WaitUntilMicroSeconds_C(4999500), 5000000u);
  EXPECT_TRUE(gRecorder.waits.empty());
  EXPECT_EQ(FreeNodeCount(), 1u);
}

TEST_F(MicroWaitsTest, EventModeWithEmptyFreeListReturnsTheTime) {
  EnableEventMode(0);
  SetClock(5000000 * kUs + 1);
  EXPECT_EQ(quvane_iTSC_WaitMicroSeconds_C(100), 5000000u);
  EXPECT_TRUE(gRecorder.waits.empty());
  EXPECT_TRUE(gRecorder.sleeps.empty());
}

}  // namespace
}  // namespace quvane::testing
