/*
 * Checks the clock-based waits in sleep mode and event mode without really sleeping. In sleep mode
 * a test sets the counter, calls a wait and compares the recorded milliseconds; the recorded sleep
 * moves the counter on, so returned times reflect it. In event mode EnableEventMode supplies a
 * node, and an onWait handler can stand in for the event source while the wait is blocked and read
 * the queued node's expiry. The recorder and the counter are globals, so the table loops reset
 * both before each call.
 */
#include <gtest/gtest.h>

#include "quvane/quvane.h"
#include "wait/clock_waits.h"
#include "wait/controlled_clock.h"

namespace quvane::testing {
namespace {

constexpr uint64_t kMs = 1000000;  // clocks per millisecond

using ClockWaitsTest = ControlledClockTest;

// An exact half rounds down here (1,500,000 clocks sleep 1 ms, 1,500,001 sleep 2), and a count
// above zero sleeps at least 1 ms. The result is the clock after the sleep, or the unchanged clock
// for a count of 0.
TEST_F(ClockWaitsTest, WaitClocksRoundsToMilliseconds) {
  struct Case {
    uint32_t clocks;
    uint32_t ms;
  } cases[] = {{1, 1}, {1000000, 1}, {1500000, 1}, {1500001, 2}, {2500000, 2}, {2500001, 3}};
  for (const Case& c : cases) {
    SetClock(5 * kMs);
    gRecorder.sleeps.clear();
    EXPECT_EQ(quvane_iTSC_WaitClocks_C(c.clocks), (5 + c.ms) * kMs) << c.clocks;
    EXPECT_EQ(gRecorder.sleeps, std::vector<uint32_t>{c.ms}) << c.clocks;
  }
  SetClock(77);
  gRecorder.sleeps.clear();
  EXPECT_EQ(quvane_iTSC_WaitClocks_C(0), 77u);
  EXPECT_TRUE(gRecorder.sleeps.empty());
}

// A 32-bit target cannot say whether it is past or a cycle ahead, so one less than 1 ms (1,000,000
// clocks) behind counts as reached. One exactly 1,000,000 behind is taken as 2^32 - 1,000,000 =
// 4,293,967,296 clocks ahead, hence the 4294 ms sleep.
TEST_F(ClockWaitsTest, WaitUntilClocksReachedWindowAndNextCycle) {
  struct Case {
    uint64_t now;
    uint32_t target;
    std::vector<uint32_t> sleeps;
  } cases[] = {
      {3000000000u, 3000000000u, {}},
      {3000000000u, 2999000001u, {}},      // 999,999 behind: reached
      {3000000000u, 2999000000u, {4294}},  // 1,000,000 behind: next cycle
      {3000000000u, 3000000001u, {1}},
      {3000000000u, 3001500000u, {2}},
      {1000000, 0, {4294}},                // 0 is an ordinary target in sleep mode
      {999999, 0, {}},
  };
  for (const Case& c : cases) {
    SetClock(c.now);
    gRecorder.sleeps.clear();
    const uint32_t after = quvane_iTSC_WaitUntilClocks_C(c.target);
    EXPECT_EQ(gRecorder.sleeps, c.sleeps) << c.target;
    if (c.sleeps.empty()) {
      EXPECT_EQ(after, static_cast<uint32_t>(c.now)) << c.target;
    }
  }
}

TEST_F(ClockWaitsTest, WaitUntilClocksReachedWindowFollowsCpuSpeed) {
  gCpuSpeedMHz.store(2);  // a 2,000-clock window
  SetClock(3000000000u);
  // This target is inside the window, so nothing sleeps and the clock still reads 3,000,000,000
  // for the second call, which is one clock further behind and must sleep.
  quvane_iTSC_WaitUntilClocks_C(3000000000u - 1999);
  EXPECT_TRUE(gRecorder.sleeps.empty());
  quvane_iTSC_WaitUntilClocks_C(3000000000u - 2000);
  EXPECT_EQ(gRecorder.sleeps.size(), 1u);
  // The speed is a global, so it goes back to 1000 MHz, which matches the fixture's 1,000,000,000
  // counts a second.
  gCpuSpeedMHz.store(1000);
}

// Here a half rounds up before the extra millisecond is added: 1,499,999 clocks give 1 + 1 = 2 and
// 1,500,000 give 2 + 1 = 3. For 2^33 clocks, 8,589,934,592 rounds to 8590 and sleeps 8591.
TEST_F(ClockWaitsTest, WaitUntilClocks64SleepsOneMoreThanTheRoundedTimeToGo) {
  const uint64_t now = 10 * kMs;
  struct Case {
    uint64_t target;
    std::vector<uint32_t> sleeps;
  } cases[] = {
      {now + 1, {1}},
      {now + 1500000, {3}},
      {now + 1499999, {2}},
      {now, {}},
      {now - 1, {}},
      {0, {}},
      {0xFFFFFFFF00000005ull, {}},           // sorts below every other time
      {now + (uint64_t{1} << 33), {8591}},   // R with a high word: TimeDivide
  };
  for (const Case& c : cases) {
    SetClock(now);
    gRecorder.sleeps.clear();
    const Time64 target = FromU64(c.target);
    quvane_iTSC_WaitUntilClocks64_C(&target);
    EXPECT_EQ(gRecorder.sleeps, c.sleeps) << c.target;
  }
}

// The next multiple lies strictly ahead, so a clock already on a multiple waits a whole period. A
// half rounds up: from 4,998,500,000 the target 5,000,000,000 is 1,500,000 away and sleeps 2 ms,
// while one clock later it sleeps 1. A single clock to go still sleeps 1 ms, and a period of 0
// does not wait.
TEST_F(ClockWaitsTest, NextMultipleClocksSleepsToTheNextMultiple) {
  struct Case {
    uint64_t now;
    uint32_t period;
    uint32_t ms;
  } cases[] = {
      {5000000000ull, 1000000, 1},   // high word 1; targets 5,001,000,000
      {4998500000ull, 2000000, 2},   // 1,500,000 to go
      {4998500001ull, 2000000, 1},
      {123, 1, 1},
  };
  for (const Case& c : cases) {
    SetClock(c.now);
    gRecorder.sleeps.clear();
    quvane_iTSC_WaitUntilNextMultipleClocks_C(c.period);
    EXPECT_EQ(gRecorder.sleeps, std::vector<uint32_t>{c.ms}) << c.now << " / " << c.period;
  }
  gRecorder.sleeps.clear();
  quvane_iTSC_WaitUntilNextMultipleClocks_C(0);
  EXPECT_TRUE(gRecorder.sleeps.empty());
}

TEST_F(ClockWaitsTest, NextMultipleClocks64UsesWholePeriods) {
  struct Case {
    uint64_t now;
    uint64_t period;
    uint32_t ms;
  } cases[] = {
      {5000000000ull, 1000000, 1},
      {(uint64_t{1} << 32) - 1000000, (uint64_t{1} << 32), 1},   // period high word 1
      {(uint64_t{1} << 32) + 5, (uint64_t{3} << 31), 2147},       // 6,442,450,944 - N
  };
  for (const Case& c : cases) {
    SetClock(c.now);
    gRecorder.sleeps.clear();
    const Time64 period = FromU64(c.period);
    Time64 out;
    EXPECT_EQ(engine_->WaitUntilNextMultipleClocks64(&out, &period), &out);
    EXPECT_EQ(gRecorder.sleeps, std::vector<uint32_t>{c.ms}) << c.now << " / " << c.period;
    // The time handed back is the clock after the sleep, not the multiple: in the last case 2147
    // ms end 483,643 clocks short of 6,442,450,944.
    EXPECT_EQ(ToU64(out), c.now + c.ms * kMs);
  }
  SetClock((uint64_t{7} << 32) + 9);
  gRecorder.sleeps.clear();
  const Time64 zero{0, 0};
  Time64 out;
  WaitUntilNextMultipleClocks64(&out, &zero);
  EXPECT_TRUE(gRecorder.sleeps.empty());
  EXPECT_EQ(ToU64(out), (uint64_t{7} << 32) + 9);
}

TEST_F(ClockWaitsTest, GlobalWaitStatusAndTime) {
  const Time64 offset = FromU64(50 * kMs);
  engine_->SetGlobalOffset(&offset);
  // Read after the offset is set, because setting it moves the generation and an earlier value
  // would be stale.
  const uint32_t generation = gOffsetGeneration.load();
  SetClock(10 * kMs);  // global 60 ms
  struct Case {
    uint64_t target;
    uint32_t generation;
    bool withStatus;
    int32_t status;
    std::vector<uint32_t> sleeps;
    bool timeWritten;
  } cases[] = {
      {61 * kMs, generation, true, 0, {2}, true},
      {60 * kMs, generation, true, 0, {}, true},      // at the current global time
      {61 * kMs, generation + 1, true, 1, {}, false},  // stale generation: no wait
      {61 * kMs, generation + 1, false, 0, {2}, true}, // no status: not compared
  };
  for (const Case& c : cases) {
    SetClock(10 * kMs);
    gRecorder.sleeps.clear();
    const Time64 target = FromU64(c.target);
    // The odd starting values of status and time show whether the wait wrote them; a stale
    // generation must leave time as it was.
    int32_t status = 77;
    Time64 time{1, 1};
    quvane_iTSC_WaitUntilGlobalClocks64_C(&target, c.withStatus ? &status : nullptr, &time, c.generation);
    EXPECT_EQ(gRecorder.sleeps, c.sleeps) << c.target;
    if (c.withStatus) {
      EXPECT_EQ(status, c.status) << c.target;
    }
    if (c.timeWritten) {
      EXPECT_EQ(ToU64(time), ToU64(FromU64(gControlledCounter.load() + 50 * kMs))) << c.target;
    } else {
      EXPECT_EQ(ToU64(time), ToU64(Time64{1, 1})) << c.target;
    }
  }
}

// Only the mode is switched, so the queue stays disabled. The waits then give 0 instead of the
// clock, and the global wait reports -1 and leaves its time alone, although the 20 ms target is
// still ahead.
TEST_F(ClockWaitsTest, EventModeWithQueueDisabledReturnsAtOnce) {
  engine_->SetMode(kModeEvent);
  SetClock(10 * kMs);
  const Time64 t = FromU64(20 * kMs);
  EXPECT_EQ(quvane_iTSC_WaitClocks_C(5), 0u);
  EXPECT_EQ(quvane_iTSC_WaitUntilClocks_C(5), 0u);
  EXPECT_EQ(quvane_iTSC_WaitUntilClocks64_C(&t), 0u);
  EXPECT_EQ(quvane_iTSC_WaitUntilNextMultipleClocks_C(5), 0u);
  Time64 out{9, 9};
  WaitUntilNextMultipleClocks64(&out, &t);
  EXPECT_EQ(ToU64(out), 0u);
  int32_t status = 5;
  Time64 time{3, 3};
  quvane_iTSC_WaitUntilGlobalClocks64_C(&t, &status, &time, gOffsetGeneration.load());
  EXPECT_EQ(status, -1);
  EXPECT_EQ(ToU64(time), ToU64(Time64{3, 3}));
  EXPECT_TRUE(gRecorder.sleeps.empty());
  EXPECT_TRUE(gRecorder.waits.empty());
}

TEST_F(ClockWaitsTest, EventModeQueuesAbsoluteExpiries) {
  EnableEventMode(1);
  FireOnWait();
  const uint64_t now = (uint64_t{1} << 32) + 5000000;
  const Time64 target = FromU64(now + 123);
  const Time64 period = FromU64(3 * kMs);
  Time64 out;
  SetClock(now);
  quvane_iTSC_WaitClocks_C(0xFFFFFFFFu);                // carry into the high word
  // The handler from FireOnWait leaves the clock at the expiry it served, so each wait needs the
  // clock set back to now.
  SetClock(now);
  quvane_iTSC_WaitUntilClocks_C(100);                   // 100 is behind the low word: next cycle
  SetClock(now);
  quvane_iTSC_WaitUntilClocks64_C(&target);
  SetClock(now);
  quvane_iTSC_WaitUntilNextMultipleClocks_C(1000);
  SetClock(now);
  WaitUntilNextMultipleClocks64(&out, &period);
  const uint64_t nextMultiple = (now / (3 * kMs) + 1) * 3 * kMs;
  // Expiries are exact clocks, with no rounding to milliseconds. The low word of now is 5,000,000,
  // so target 100 is far outside the reached window and moves to the cycle with high word 2.
  EXPECT_EQ(expiries_, (std::vector<uint64_t>{now + 0xFFFFFFFFu, (uint64_t{2} << 32) + 100, now + 123,
                                              (now / 1000 + 1) * 1000, nextMultiple}));
  EXPECT_EQ(ToU64(out), nextMultiple);
  EXPECT_TRUE(gRecorder.sleeps.empty());
  // The five waits share one node, so each must have given it back before the next could queue.
  EXPECT_EQ(FreeNodeCount(), 1u);
  EXPECT_EQ(gEventQueue.load(), nullptr);
}

TEST_F(ClockWaitsTest, EventModeZeroArgumentsAndReachedTargetDoNotQueue) {
  EnableEventMode(1);
  SetClock(5 * kMs);
  const Time64 zero{0, 0};
  Time64 out;
  EXPECT_EQ(quvane_iTSC_WaitClocks_C(0), 5 * kMs);
  EXPECT_EQ(quvane_iTSC_WaitUntilClocks_C(0), 5 * kMs);  // 0 means no wait here
  EXPECT_EQ(quvane_iTSC_WaitUntilClocks64_C(&zero), 5 * kMs);
  EXPECT_EQ(quvane_iTSC_WaitUntilNextMultipleClocks_C(0), 5 * kMs);
  WaitUntilNextMultipleClocks64(&out, &zero);
  EXPECT_EQ(quvane_iTSC_WaitUntilClocks_C(5 * kMs - 10), 5 * kMs);  // reached
  // No onWait handler is set, so a wait that blocked by mistake would return at once and be caught
  // only by this record.
  EXPECT_TRUE(gRecorder.waits.empty());
  EXPECT_EQ(FreeNodeCount(), 1u);
}

TEST_F(ClockWaitsTest, EventModeGlobalWaitQueuesAGlobalNodeAndRechecksTheGeneration) {
  EnableEventMode(1);
  const Time64 offset = FromU64(50 * kMs);
  engine_->SetGlobalOffset(&offset);
  SetClock(10 * kMs);
  Time64 read;
  engine_->ReadLocalTimeC(&read);  // takes the offset into record 0
  uint32_t flagsSeen = 0;
  // The expiry is read before the offset call: global 70 ms less the 50 ms offset is local 20 ms.
  // The flags add up to 3 only when isGlobal and globalWait are both 1.
  gRecorder.onWait = [&](platform::Handle handle, uint32_t) {
    EventNode* node = QueuedNodeWithHandle(handle);
    flagsSeen = node->isGlobal + node->globalWait * 2;
    expiries_.push_back(ToU64(LocalExpiry(node)));
    const Time64 delta{0, 0};
    engine_->SetGlobalOffset(&delta);  // the offset generation moves during the wait
    return platform::kWaitObject0;
  };
  const Time64 target = FromU64(70 * kMs);
  int32_t status = 9;
  Time64 time;
  quvane_iTSC_WaitUntilGlobalClocks64_C(&target, &status, &time, gOffsetGeneration.load());
  EXPECT_EQ(flagsSeen, 3u);
  EXPECT_EQ(expiries_, std::vector<uint64_t>{20 * kMs});
  EXPECT_EQ(status, 1);
  // The handler does not move the clock, so the time is 10 + 50 = 60 ms. Unlike a generation that
  // is stale before the wait, one that changes during it gives status 1 and still writes the time.
  EXPECT_EQ(ToU64(time), 60 * kMs);
  EXPECT_EQ(FreeNodeCount(), 1u);
}

}  // namespace
}  // namespace quvane::testing
