#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/prctl.h>
#endif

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
    EXPECT_EQ(WaitForSingleObjectNs(h, 1000000), kWaitFailed);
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

double MicrosSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// The wait on the finest timer, with the precise timer and with the fallback
// (each on a thread of its own, which makes its timer on first use): a signal
// there already or set meanwhile ends it and is taken; else it times out, not
// before its span.
TEST(EventObjects, TimedWaitEndsOnTheSignalOrAfterItsSpan) {
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse);
    RefusePreciseSleepTimer(refuse);
    std::thread([] {
      Handle event = CreateEvent(false, true);
      EXPECT_EQ(WaitForSingleObjectNs(event, 1000000000), kWaitObject0);
      EXPECT_EQ(WaitForSingleObjectNs(event, 0), kWaitTimeout);  // the signal was taken
      for (uint64_t ns : {200000u, 1500000u}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(WaitForSingleObjectNs(event, ns), kWaitTimeout);
        const double us = MicrosSince(start);
        EXPECT_GE(us, static_cast<double>(ns) / 1000 - 50) << ns;
        EXPECT_LT(us, static_cast<double>(ns) / 1000 + 500000) << ns;
      }
      std::thread setter([event] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        SetEvent(event);
      });
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(WaitForSingleObjectNs(event, uint64_t{10} * 1000000000u), kWaitObject0);
      EXPECT_LT(MicrosSince(start), 5000000);
      setter.join();
      CloseHandle(event);
    }).join();
  }
  RefusePreciseSleepTimer(false);
}

// A timed wait that the signal ended leaves its thread's timer armed; the
// thread's next sleep on that timer still sleeps its whole time.
TEST(EventObjects, ASleepAfterASignalledTimedWaitSleepsItsTime) {
  std::thread([] {
    Handle event = CreateEvent(false, true);
    EXPECT_EQ(WaitForSingleObjectNs(event, 1000000), kWaitObject0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the armed timer runs out
    const auto start = std::chrono::steady_clock::now();
    SleepPrecisely(3);
    EXPECT_GE(MicrosSince(start), 3000 - 50);
    CloseHandle(event);
  }).join();
}

#if !defined(_WIN32)
// The wait sets the thread's timer slack to 1 ns for its length only.
TEST(EventObjects, TimedWaitRestoresTheThreadsTimerSlack) {
  std::thread([] {
    prctl(PR_SET_TIMERSLACK, 50000UL, 0, 0, 0);
    Handle event = CreateEvent(false, false);
    EXPECT_EQ(WaitForSingleObjectNs(event, 100000), kWaitTimeout);
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 50000);
    CloseHandle(event);
  }).join();
}
#endif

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

// A set that comes as a timed wait runs out is taken exactly once: by that
// wait, or left signalled for the next. Each round the setter sets at a
// different moment from its 100 us time-out to 150 us after it, where the
// waiter wakes to leave the queue.
TEST(EventObjects, ASetRacingATimeOutIsTakenOnce) {
  constexpr int kRounds = 3000;
  Handle event = CreateEvent(false, false);
  std::atomic<int> started{-1};
  std::atomic<int> set{-1};
  std::thread setter([&] {
    for (int round = 0; round < kRounds; ++round) {
      while (started.load() < round) std::this_thread::yield();
      const auto at = std::chrono::steady_clock::now() + std::chrono::microseconds(100 + round % 150);
      while (std::chrono::steady_clock::now() < at) {
      }
      SetEvent(event);
      set.store(round);
    }
  });
  int wrong = 0;
  for (int round = 0; round < kRounds; ++round) {
    started.store(round);
    const bool byWait = WaitForSingleObjectNs(event, 100000) == kWaitObject0;
    while (set.load() < round) std::this_thread::yield();
    const bool left = WaitForSingleObject(event, 0) == kWaitObject0;
    if (byWait == left) ++wrong;
  }
  setter.join();
  EXPECT_EQ(wrong, 0);
  CloseHandle(event);
}

}  // namespace
}  // namespace quvane::platform
