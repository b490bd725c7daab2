// Waits whose event queue closes (an event source's stop whose drain ran out
// of time) after they took their node and before they queue it: each returns
// at once with the result it gives when no node is free, and the node goes to
// no list. The first clock read with the node taken closes the queue, so the
// cases are the waits that read the clock between taking and queueing; the
// others queue straight after taking (the absolute clock waits through the
// same steps as these).
#include <gtest/gtest.h>

#include <functional>

#include "quvane/quvane.h"
#include "wait/clock_waits.h"
#include "wait/controlled_clock.h"

namespace quvane::testing {
namespace {

constexpr uint64_t kNow = 5000000001;  // clocks: 5,000,000 us and 1 ns
constexpr uint32_t kNowUs = 5000000;
constexpr uint32_t kNowLow = static_cast<uint32_t>(kNow);

class ClosingQueueWaitsTest : public ControlledClockTest {
 protected:
  void SetUp() override {
    ControlledClockTest::SetUp();
    gRecorder.onRead = [] {
      if (gEventQueueReady.load() != 0 && gEventFreeList.load() == nullptr) CloseEventQueue();
    };
  }
};

TEST_F(ClosingQueueWaitsTest, EachWaitReturnsAtOnceAsWithNoFreeNode) {
  struct Case {
    const char* name;
    std::function<uint64_t()> wait;
    uint64_t result;
  } cases[] = {
      {"WaitMicroSeconds", [] { return quvane_iTSC_WaitMicroSeconds_C(250); }, kNowUs},
      {"WaitUntilNextMultipleMicroSeconds", [] { return quvane_iTSC_WaitUntilNextMultipleMicroSeconds_C(1000); },
       kNowUs},
      {"WaitUntilMicroSeconds", [] { return quvane_iTSC_WaitUntilMicroSeconds_C(kNowUs + 500); }, kNowUs},
      {"WaitClocks", [] { return quvane_iTSC_WaitClocks_C(1000); }, kNowLow},
      {"WaitUntilClocks", [] { return quvane_iTSC_WaitUntilClocks_C(kNowLow + 100000); }, kNowLow},
      {"WaitUntilNextMultipleClocks", [] { return quvane_iTSC_WaitUntilNextMultipleClocks_C(1000); }, kNowLow},
      {"WaitUntilNextMultipleClocks64",
       [] {
         const Time64 period = FromU64(3000000);
         Time64 out;
         return ToU64(*WaitUntilNextMultipleClocks64(&out, &period));
       },
       kNow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnableEventMode(1);
    SetClock(kNow);
    gRecorder.waits.clear();
    EXPECT_EQ(c.wait(), c.result);
    EXPECT_TRUE(gRecorder.waits.empty()) << "blocked on an event that no source will set";
    EXPECT_EQ(gEventQueueReady.load(), 0u);
    EXPECT_EQ(gEventQueue.load(), nullptr);
    EXPECT_EQ(gEventFreeList.load(), nullptr);
    gEventQueue.store(nullptr);
  }
}

}  // namespace
}  // namespace quvane::testing
