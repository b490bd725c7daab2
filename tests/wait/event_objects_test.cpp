#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "quvane/quvane.h"

namespace quvane::platform {
namespace {

TEST(EventObjects, ManualAndAutoReset) {
  Handle manual = quvane_CreateEvent(1, 1);
  Handle automatic = quvane_CreateEvent(0, 1);
  ASSERT_NE(manual, nullptr);
  ASSERT_NE(automatic, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), kWaitObject0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), kWaitObject0);  // stays signalled
  EXPECT_EQ(WaitForSingleObject(automatic, 0), kWaitObject0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), kWaitTimeout);  // the wait took the signal
  EXPECT_NE(quvane_ResetEvent(manual), 0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), kWaitTimeout);
  EXPECT_NE(quvane_SetEvent(automatic), 0);
  EXPECT_EQ(WaitForSingleObject(automatic, kInfinite), kWaitObject0);
  EXPECT_NE(quvane_CloseHandle(manual), 0);
  EXPECT_NE(quvane_CloseHandle(automatic), 0);
}

TEST(EventObjects, NullAndUnknownHandlesFailWithInvalidHandle) {
  // A closed handle is left out: Windows may hand its value out again at once.
  Handle bogus[] = {nullptr, reinterpret_cast<Handle>(uintptr_t{0xDEADBEEF}),
                    reinterpret_cast<Handle>(uintptr_t{0x7FFFFFF0})};
  for (Handle h : bogus) {
    SCOPED_TRACE(reinterpret_cast<uintptr_t>(h));
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(h, 0), kWaitFailed);
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
    SetLastError(0);
    EXPECT_FALSE(SetEvent(h));
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
    SetLastError(0);
    EXPECT_FALSE(ResetEvent(h));
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  }
}

TEST(EventObjects, SignalWakesAWaiterAndTimeOutsPass) {
  Handle event = CreateEvent(false, false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(event, 20), kWaitTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19));
  std::thread setter([event] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    SetEvent(event);
  });
  EXPECT_EQ(WaitForSingleObject(event, 10000), kWaitObject0);
  setter.join();
  CloseHandle(event);
}

// Closing a handle while a thread waits on it ends that wait without a crash
// (on Windows the wait may instead run to its time-out).
TEST(EventObjects, CloseWhileWaitingDoesNotCrash) {
  Handle event = CreateEvent(true, false);
  std::atomic<uint32_t> result{1};
  std::thread waiter([&] { result = WaitForSingleObject(event, 300); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(CloseHandle(event));
  waiter.join();
  EXPECT_TRUE(result == kWaitFailed || result == kWaitTimeout) << result;
}

// Windows releases one waiter per SetEvent of an auto-reset event, and every
// waiter on a manual-reset one, even when the next call follows at once.
TEST(EventObjects, EverySignalReleasesItsWaiters) {
  struct Case {
    bool manualReset;
    bool resetAfterSet;  // ResetEvent right after the one SetEvent (manual only)
  } cases[] = {{false, false}, {true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manualReset);
    constexpr int kWaiters = 4;
    Handle event = CreateEvent(c.manualReset, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
      waiters.emplace_back([&] {
        if (WaitForSingleObject(event, 3000) == kWaitObject0) released.fetch_add(1);
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // all of them blocked
    if (c.manualReset) {
      SetEvent(event);
      if (c.resetAfterSet) ResetEvent(event);
    } else {
      for (int i = 0; i < kWaiters; ++i) SetEvent(event);
    }
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(released.load(), kWaiters);
    CloseHandle(event);
  }
}

}  // namespace
}  // namespace quvane::platform
