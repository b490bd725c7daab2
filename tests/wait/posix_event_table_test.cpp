// The POSIX event objects' handle table: stale and surplus handles.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/forked_child.h"

namespace quvane::platform {
namespace {

constexpr uintptr_t kSlots = 1u << 14;

TEST(PosixEventTable, ClosedHandleStaysDeadWhenItsSlotIsReused) {
  Handle stale = CreateEvent(true, true);
  ASSERT_TRUE(CloseHandle(stale));
  for (uintptr_t i = 1; i < kSlots; ++i) ASSERT_TRUE(CloseHandle(CreateEvent(false, false)));
  Handle reused = CreateEvent(true, true);  // the cursor has come round to the stale slot
  ASSERT_EQ(reinterpret_cast<uintptr_t>(reused) % kSlots, reinterpret_cast<uintptr_t>(stale) % kSlots);
  ASSERT_NE(reused, stale);
  EXPECT_EQ(WaitForSingleObject(stale, 0), kWaitFailed);
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  EXPECT_FALSE(ResetEvent(stale));
  EXPECT_EQ(WaitForSingleObject(reused, 0), kWaitObject0);  // untouched by the stale reset
  EXPECT_TRUE(CloseHandle(reused));
}

TEST(PosixEventTable, FullTableRefusesANewEvent) {
  std::vector<Handle> live;
  for (Handle h; (h = CreateEvent(false, false)) != nullptr;) live.push_back(h);
  EXPECT_EQ(live.size(), kSlots);
  EXPECT_EQ(GetLastError(), 8u);  // ERROR_NOT_ENOUGH_MEMORY
  for (Handle h : live) EXPECT_TRUE(CloseHandle(h));
  Handle again = CreateEvent(false, false);
  EXPECT_NE(again, nullptr);
  CloseHandle(again);
}

// A thread blocked on an auto-reset event in the parent does not exist in the
// child of a fork: its queued waiter must not take the child's SetEvent, and
// the use it held must not keep the child's close from destroying the event
// (a condition variable that counted it would never let it be destroyed).
TEST(PosixEventTable, ChildOfForkOwnsItsEventsWithoutTheParentsWaiters) {
  Handle event = CreateEvent(false, false);
  std::thread waiter([event] { WaitForSingleObject(event, kInfinite); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the waiter is queued
  const int child = testing::RunInForkedChild([event] {
    if (!SetEvent(event)) return 1;
    if (WaitForSingleObject(event, 0) != kWaitObject0) return 2;
    if (!CloseHandle(event)) return 3;
    Handle fresh = CreateEvent(false, true);
    return WaitForSingleObject(fresh, 0) == kWaitObject0 && CloseHandle(fresh) ? 0 : 4;
  });
  EXPECT_EQ(child, 0);
  SetEvent(event);
  waiter.join();
  CloseHandle(event);
}

}  // namespace
}  // namespace quvane::platform
