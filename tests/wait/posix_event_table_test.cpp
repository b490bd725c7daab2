// The POSIX event objects' handle table: stale and surplus handles.
#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"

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

}  // namespace
}  // namespace quvane::platform
