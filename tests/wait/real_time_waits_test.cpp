// Real sleeps and real event-mode waits. Bounds are loose: machines are shared.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "quvane/quvane.h"
#include "support/test_event_source.h"
#include "wait/real_clock.h"

namespace quvane::testing {
namespace {

using std::chrono::steady_clock;
// Half a second in microseconds, the unit MicrosSince returns.
constexpr double kLooseUpperUs = 500000;

using SleepModeWaitsTest = RealClockTest;

// Each case pairs one wait with the least time it may take, and the steady clock measures the
// result independently of the engine.
TEST_F(SleepModeWaitsTest, WaitsSleepAtLeastTheirMilliseconds) {
  struct Case {
    const char* name;
    uint32_t (*wait)();
    // Microseconds. Clocks are nanoseconds, so 2000000 clocks give 2000 here. The next multiple of
    // 5000 can be nearer than 5000 us, so that case has a lower bound.
    double atLeastUs;
  } cases[] = {
      {"WaitMicroSeconds(3000)", [] { return quvane_iTSC_WaitMicroSeconds_C(3000); }, 3000},
      {"WaitClocks(2000000)", [] { return quvane_iTSC_WaitClocks_C(2000000); }, 2000},
      {"WaitUntilNextMultipleMicroSeconds(5000)",
       [] { return quvane_iTSC_WaitUntilNextMultipleMicroSeconds_C(5000); }, 1000},
  };
  for (const Case& c : cases) {
    const auto start = steady_clock::now();
    c.wait();
    const double elapsed = MicrosSince(start);
    // Two percent of slack for the two clocks: a 3000 us wait may measure as little as 2940.
    EXPECT_GE(elapsed, c.atLeastUs * 0.98) << c.name;
    EXPECT_LT(elapsed, kLooseUpperUs) << c.name;
  }
}

TEST_F(SleepModeWaitsTest, ResultIsTheLocalMicrosecondTimeAfterTheWait) {
  Time64 before;
  engine_->ReadLocalTimeC(&before);
  const uint32_t after = quvane_iTSC_WaitMicroSeconds_C(2000);
  // The wait returns 32 bits of microseconds, so the start is cut to the same width. Unsigned
  // subtraction stays right across a wrap: from 4294967000 to 1704 it gives 296 + 1704 = 2000.
  const uint32_t elapsedUs = after - static_cast<uint32_t>(ToU64(before) / 1000);
  EXPECT_GE(elapsedUs, 1990u);
  EXPECT_LT(elapsedUs, kLooseUpperUs);
}

TEST_F(SleepModeWaitsTest, EventWaitTimesOutOrSeesTheSignal) {
  void* event = quvane_CreateEvent(0, 0);
  auto start = steady_clock::now();
  EXPECT_EQ(quvane_iTSCEvent_Wait_C(event, 4000), platform::kWaitTimeout);
  EXPECT_GE(MicrosSince(start), 4900);  // 4 ms plus the rounding millisecond
  quvane_SetEvent(event);
  start = steady_clock::now();
  // The limit is one second but the bound below is half of that, so passing both shows that the
  // signal ended the wait and not the time limit.
  EXPECT_EQ(quvane_iTSCEvent_Wait_C(event, 1000000), 0u);
  EXPECT_LT(MicrosSince(start), kLooseUpperUs);
  quvane_CloseHandle(event);
}

class EventModeWaitsTest : public RealClockTest {
 protected:
  // The base fixture has to run first because it installs the wait services and creates engine_.
  // The store then says that no expiry is pending, which is also the state the first test expects
  // to see restored.
  void SetUp() override {
    RealClockTest::SetUp();
    gNextExpiry.store(ToU64(kTimeNever));
  }
};

TEST_F(EventModeWaitsTest, WaitsWakeAtTheirExpiry) {
  TestEventSource source(4);
  source.Start();
  const auto start = steady_clock::now();
  quvane_iTSC_WaitMicroSeconds_C(3000);
  const double elapsed = MicrosSince(start);
  EXPECT_GE(elapsed, 2990);
  EXPECT_LT(elapsed, kLooseUpperUs);
  // The waiter's own timer or the firing ends the wait, whichever comes first.
  EXPECT_LE(source.FiredCount(), 1u);
  // However the wait ended, its node must be out of the queue by the time the call returns.
  EXPECT_EQ(gEventQueue.load(), nullptr);
  // The source raises the next expiry again once it has served it, also
  // when the wait ended before the source's pass.
  const auto served = steady_clock::now();
  while (gNextExpiry.load() != ToU64(kTimeNever) && MicrosSince(served) < kLooseUpperUs) std::this_thread::yield();
  // Stopped only after the loop, because it is the source's own pass that puts gNextExpiry back to
  // kTimeNever.
  source.Stop();
  EXPECT_EQ(gNextExpiry.load(), ToU64(kTimeNever));
}

// A source that serves the queue only once a wait has lasted 2 s: every wait
// still ends at its expiry, on its own timer.
TEST_F(EventModeWaitsTest, WaitsEndAtTheirExpiryWhenTheSourceIsLate) {
  // 20 ms in nanoseconds; the calls that take microseconds get kSpanNs / 1000 = 20000.
  constexpr uint64_t kSpanNs = 20000000;
  TestEventSource source(2);
  // Start of the wait in progress, in microseconds since the test's origin, or -1 between waits.
  std::atomic<int64_t> waitStartUs{-1};
  std::atomic<bool> done{false};
  std::thread lateSource([&] {
    const auto origin = steady_clock::now();
    while (!done.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const int64_t start = waitStartUs.load();
      // A 20 ms wait is long over before 2 s, so the queue is normally not served at all. Should a
      // wait depend on the source, it is served here after 2 s, far beyond the half second allowed
      // below, and the case fails.
      if (start >= 0 && static_cast<int64_t>(MicrosSince(origin)) - start > 2000000) source.ServeDue();
    }
  });
  const auto origin = steady_clock::now();
  void* event = quvane_CreateEvent(0, 0);
  struct Case {
    const char* name;
    // Waits about kSpanNs from now and returns its expiry in local time.
    std::function<uint64_t(QpcTimingEngine*, void* event)> wait;
  } cases[] = {
      {"WaitMicroSeconds",
       [](QpcTimingEngine* e, void*) {
         // The time is read before the call, so the returned expiry cannot be later than one
         // counted from inside the wait, and the lower bound holds.
         Time64 now;
         e->ReadLocalTimeC(&now);
         quvane_iTSC_WaitMicroSeconds_C(kSpanNs / 1000);
         return ToU64(now) + kSpanNs;
       }},
      {"WaitUntilNextMultipleClocks",
       [](QpcTimingEngine* e, void*) {
         Time64 now;
         e->ReadLocalTimeC(&now);
         quvane_iTSC_WaitUntilNextMultipleClocks_C(kSpanNs);
         // The first multiple strictly after now: 50000000 / 20000000 is 2, so the expiry is
         // 60000000. An exact multiple such as 40000000 also gives 60000000.
         return (ToU64(now) / kSpanNs + 1) * kSpanNs;
       }},
      {"WaitUntilClocks64",
       [](QpcTimingEngine* e, void*) {
         Time64 t;
         e->ReadLocalTimeC(&t);
         t = TimeAdd(t, FromU64(kSpanNs));
         quvane_iTSC_WaitUntilClocks64_C(&t);
         return ToU64(t);
       }},
      {"WaitUntilGlobalClocks64",
       [](QpcTimingEngine* e, void*) {
         Time64 t;
         e->ReadGlobalTimeC(&t);
         t = TimeAdd(t, FromU64(kSpanNs));
         quvane_iTSC_WaitUntilGlobalClocks64_C(&t, nullptr, nullptr, 0);
         Time64 local;
         // The target was set in global time, but the loop below compares against local time.
         e->GlobalToLocal(&local, &t);
         return ToU64(local);
       }},
      {"Wait_C",
       [](QpcTimingEngine* e, void* ev) {
         Time64 now;
         e->ReadLocalTimeC(&now);
         // Nobody sets this event, so the time limit is the only proper way out.
         EXPECT_EQ(quvane_iTSCEvent_Wait_C(ev, kSpanNs / 1000), platform::kWaitTimeout);
         return ToU64(now) + kSpanNs;
       }},
      {"Wait_Callback_C waiting itself",
       [](QpcTimingEngine* e, void*) {
         Time64 t;
         e->ReadLocalTimeC(&t);
         t = TimeAdd(t, FromU64(kSpanNs));
         // With a null callback the call itself waits until the expiry, so it can be timed like
         // the others.
         quvane_iTSCEvent_Wait_Callback_C(nullptr, &t, nullptr, nullptr, 0, nullptr);
         return ToU64(t);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Published just before the wait and withdrawn right after it, so that the late source
    // measures this wait alone and not the time between cases.
    waitStartUs.store(static_cast<int64_t>(MicrosSince(origin)));
    const uint64_t expiry = c.wait(engine_, event);
    Time64 after;
    engine_->ReadLocalTimeC(&after);
    waitStartUs.store(-1);
    EXPECT_GE(ToU64(after), expiry);
    // The check above does not stop the test. If the wait ended early, this unsigned difference
    // wraps to a huge value and fails too.
    EXPECT_LT(static_cast<double>(ToU64(after) - expiry) / 1000.0, kLooseUpperUs);
  }
  // Must precede the join, since the thread leaves its loop only on this flag.
  done.store(true);
  lateSource.join();
  EXPECT_EQ(gEventQueue.load(), nullptr);
  quvane_CloseHandle(event);
}

TEST_F(EventModeWaitsTest, FiredNodeGivesTimeOutAndTheClientsEventWins) {
  TestEventSource source(2);
  source.Start();
  void* event = quvane_CreateEvent(0, 0);
  EXPECT_EQ(quvane_iTSCEvent_Wait_C(event, 2000), platform::kWaitTimeout);
  std::thread setter([event] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    quvane_SetEvent(event);
  });
  const auto start = steady_clock::now();
  // The event is set after about 10 ms while the limit is 4 s. Returning 0 in under 3 s shows that
  // the client's event ended the wait, not the expiry.
  EXPECT_EQ(quvane_iTSCEvent_Wait_C(event, 4000000), 0u);
  EXPECT_LT(MicrosSince(start), 3000000);
  // The setter uses the event, so it has to finish before the handle is closed.
  setter.join();
  EXPECT_EQ(gEventQueue.load(), nullptr);  // the node left the queue
  source.Stop();
  quvane_CloseHandle(event);
}

// One wait hands its node to a callback and the other blocks on its own node, both with the same
// expiry 1 ms ahead. Together they need both of the source's nodes.
TEST_F(EventModeWaitsTest, CallbackNodesThatReleaseThemselvesComeBack) {
  TestEventSource source(2);
  source.Start();
  Time64 now;
  engine_->ReadLocalTimeC(&now);
  const Time64 expiry = TimeAdd(now, MakeTime64(1000000));
  // An arbitrary non-null value, not the address of a function; the test counts fired nodes and
  // does not expect a call through it.
  void* callback = reinterpret_cast<void*>(uintptr_t{0xCB});
  EXPECT_EQ(quvane_iTSCEvent_Wait_Callback_C(nullptr, &expiry, callback, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(quvane_iTSCEvent_Wait_Callback_C(nullptr, &expiry, nullptr, nullptr, 0, nullptr), 0u);
  // The callback node can outlive both calls, so the queue gets up to 5 s to drain before the
  // source stops.
  const auto start = steady_clock::now();
  while (gEventQueue.load() != nullptr && MicrosSince(start) < 5000000) std::this_thread::yield();
  source.Stop();
  // The callback node is fired; the waiting one's own timer may end its wait first.
  EXPECT_GE(source.FiredCount(), 1u);
  EXPECT_LE(source.FiredCount(), 2u);
  EXPECT_EQ(gEventQueue.load(), nullptr);
  // The source has two nodes, so two successful acquisitions in a row show that both came back to
  // the free list.
  EXPECT_NE(AcquireEventNode(), nullptr);
  EXPECT_NE(AcquireEventNode(), nullptr);
}

// Many threads at once: every wait returns, and afterwards every node is back
// on the free list exactly once and the queue is empty.
TEST_F(EventModeWaitsTest, ConcurrentWaitsLoseNoNode) {
  constexpr int kThreads = 8;
  constexpr int kWaitsPerThread = 2000;
  TestEventSource source(12);  // few enough that some waits find the free list empty
  source.Start();
  std::atomic<int> returned{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&returned, t] {
      // A fixed seed per thread makes the sequence repeatable. The + 1 matters: minstd_rand treats
      // seed 0 as 1, so threads 0 and 1 would otherwise draw the same numbers.
      std::minstd_rand random(static_cast<uint32_t>(t) + 1);
      void* event = quvane_CreateEvent(0, 0);
      void* callback = reinterpret_cast<void*>(uintptr_t{0xCB});
      for (int i = 0; i < kWaitsPerThread; ++i) {
        // 1 to 150 us, short enough for expiries, firings and new waits to overlap constantly.
        const uint32_t us = 1 + random() % 150;
        Time64 target;
        gTimingEngine.load()->ReadGlobalTimeC(&target);
        target = TimeAdd(target, MakeTime64(us * 1000));
        switch (random() % 5) {
          case 0: quvane_iTSC_WaitMicroSeconds_C(us); break;
          case 1: quvane_iTSCEvent_Wait_C(event, us); break;
          case 2: quvane_iTSC_WaitClocks_C(us * 1000); break;
          case 3: quvane_iTSC_WaitUntilGlobalClocks64_C(&target, nullptr, nullptr, 0); break;
          // Does not block on the expiry as the other cases do, so nodes may still be queued when
          // the threads have finished.
          case 4: quvane_iTSCEvent_Wait_Callback_C(nullptr, &target, callback, nullptr, 1, nullptr); break;
        }
        returned.fetch_add(1);
      }
      quvane_CloseHandle(event);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(returned.load(), kThreads * kWaitsPerThread);
  const auto start = steady_clock::now();
  while (gEventQueue.load() != nullptr && MicrosSince(start) < 5000000) std::this_thread::yield();
  // The source must be idle before the walk below, which follows plain next pointers and would go
  // astray if nodes moved meanwhile.
  source.Stop();
  EXPECT_EQ(gEventQueue.load(), nullptr);
  std::set<EventNode*> free;
  uint32_t count = 0;
  // The count limit ends the walk even if a node released twice has made the list circular: with
  // 12 nodes it stops at 13, and the count check fails.
  for (EventNode* n = gEventFreeList.load(); n && count <= source.NodeCount(); n = n->next, ++count) {
    free.insert(n);
  }
  EXPECT_EQ(count, source.NodeCount());
  // The set drops repeats, so equal sizes mean that no node was met twice.
  EXPECT_EQ(free.size(), source.NodeCount());
  for (uint32_t i = 0; i < source.NodeCount(); ++i) EXPECT_EQ(free.count(source.Node(i)), 1u);
}

}  // namespace
}  // namespace quvane::testing
