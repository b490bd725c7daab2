// The library's own event source: its configuration key, one serving pass
// against the queue's rules, and the running source under load, stopped and
// started again. Real-time bounds are loose: machines are shared.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "config/profile_test_files.h"
#include "platform/platform.h"
#include "quvane/quvane.h"
#include "support/test_event_source.h"
#if !defined(_WIN32)
#include "support/forked_child.h"
#endif
#include "time/time64_ops.h"
#include "wait/event_registers.h"
#include "wait/event_source.h"
#include "wait/wait_frame.h"
#include "wait/real_clock.h"

namespace quvane::testing {
namespace {

using std::chrono::steady_clock;

TEST(EventSourceConfiguration, KeyTurnsTheSourceOnWhenItReadsNonzero) {
  struct Case {
    const char* contents;
    bool on;
  } cases[] = {
      {"[SystemSettings]\nTimingEngineLogSize=9\n", false},
      {"[SystemSettings]\nTimingEngineEventSource=0\n", false},
      {"[SystemSettings]\nTimingEngineEventSource=1\n", true},
      {"[SystemSettings]\nTimingEngineEventSource=abc\n", false},
      {"[SystemSettings]\nTimingEngineEventSource=\n", false},
      {"[SystemSettings]\nTimingEngineEventSource=12abc\n", true},
      {"[SystemSettings]\nTimingEngineEventSource=-1\n", true},
      {"[SystemSettings]\ntimingengineeventsource = 2 ; on\n", true},
      {"[Other]\nTimingEngineEventSource=1\n", false},
  };
  for (const Case& c : cases) {
    ProfileFile file("quvane-event-source.ini", c.contents);
    EXPECT_EQ(EventSourceConfigured(file.Path().c_str()), c.on) << c.contents;
  }
  const std::string absent = (std::filesystem::temp_directory_path() / "quvane-no-such-file.ini").generic_string();
  EXPECT_FALSE(EventSourceConfigured(absent.c_str()));
}

// Nodes from the test source, served one pass at a time at chosen times.
class EventSourcePass : public RealClockTest {
 protected:
  void SetUp() override {
    RealClockTest::SetUp();
    engine_->ReadLocalTimeC(&base_);
    base_ = TimeAdd(base_, MakeTime64(1000000000));  // well ahead of the real clock
  }
  Time64 At(uint32_t offsetNs) const { return TimeAdd(base_, MakeTime64(offsetNs)); }
  static uint32_t FreeCount() {
    uint32_t count = 0;
    for (EventNode* n = gEventFreeList.load(); n; n = n->next) ++count;
    return count;
  }
  Time64 base_{};
};

TEST_F(EventSourcePass, DueNodesFireSignalledAndTheNextExpiryRises) {
  TestEventSource nodes(4);
  void* events[3];
  EventNode* held[3];
  for (int i = 0; i < 3; ++i) {
    events[i] = platform::CreateEvent(false, false);
    const Time64 expiry = At(1000u * static_cast<uint32_t>(i + 1));
    ASSERT_EQ(quvane_iTSCEvent_Wait_Callback_C(events[i], &expiry, nullptr, nullptr, 0, &held[i]), 0u);
  }
  EXPECT_EQ(gNextExpiry.load(), ToU64(At(1000)));

  EXPECT_TRUE(TimeEqual(ServeEventQueue(At(2000), false), At(3000)));
  EXPECT_EQ(gNextExpiry.load(), ToU64(At(3000)));
  const uint32_t expectedFired[] = {1, 1, 0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(held[i]->fired, expectedFired[i]) << i;
    EXPECT_EQ(platform::WaitForSingleObject(events[i], 0), expectedFired[i] ? platform::kWaitObject0 : platform::kWaitTimeout) << i;
  }
  // A fired node leaves the queue at once and fires once; its holder gives it back.
  EXPECT_EQ(gEventQueue.load(), held[2]);
  EXPECT_EQ(held[0]->prev, nullptr);
  ServeEventQueue(At(2500), false);
  EXPECT_EQ(platform::WaitForSingleObject(events[0], 0), platform::kWaitTimeout);
  EXPECT_EQ(held[2]->fired, 0u);
  ServeEventQueue(At(0), true);
  EXPECT_EQ(held[2]->fired, 1u);
  for (int i = 0; i < 3; ++i) {
    ReleaseEventNode(held[i]);
    platform::CloseHandle(events[i]);
  }
  EXPECT_EQ(gEventQueue.load(), nullptr);
  EXPECT_EQ(FreeCount(), 4u);
}

std::atomic<int> gCallbackCalls[4];
void CountCall(void* arg) { gCallbackCalls[reinterpret_cast<uintptr_t>(arg)].fetch_add(1); }

TEST_F(EventSourcePass, CallbacksRunOnceWithTheirArgumentAndSelfReleasingNodesComeBack) {
  for (auto& calls : gCallbackCalls) calls.store(0);
  TestEventSource nodes(4);
  void* event = platform::CreateEvent(false, false);
  auto* callback = reinterpret_cast<void*>(&CountCall);
  const Time64 expiry = At(500);
  EventNode* held = nullptr;
  ASSERT_EQ(quvane_iTSCEvent_Wait_Callback_C(nullptr, &expiry, callback, reinterpret_cast<void*>(1), 0, nullptr), 0u);
  ASSERT_EQ(quvane_iTSCEvent_Wait_Callback_C(event, &expiry, callback, reinterpret_cast<void*>(2), 0, nullptr), 0u);
  ASSERT_EQ(quvane_iTSCEvent_Wait_Callback_C(nullptr, &expiry, callback, reinterpret_cast<void*>(3), 0, &held), 0u);
  EXPECT_EQ(FreeCount(), 1u);

  ServeEventQueue(At(499), false);
  EXPECT_EQ(gCallbackCalls[1].load() + gCallbackCalls[2].load() + gCallbackCalls[3].load(), 0);
  ServeEventQueue(At(500), false);
  ServeEventQueue(At(900), false);
  for (int arg = 1; arg <= 3; ++arg) EXPECT_EQ(gCallbackCalls[arg].load(), 1) << arg;
  EXPECT_EQ(platform::WaitForSingleObject(event, 0), platform::kWaitObject0);
  EXPECT_EQ(FreeCount(), 3u);  // the handed-out node stays with its holder
  EXPECT_EQ(gEventQueue.load(), nullptr);
  ReleaseEventNode(held);
  EXPECT_EQ(FreeCount(), 4u);
  platform::CloseHandle(event);
}

std::vector<std::atomic<int>> gManyCalls(100);
void CountMany(void* arg) { gManyCalls[reinterpret_cast<uintptr_t>(arg)].fetch_add(1); }

// More callbacks due at once than one pass takes: the pass asks to be run
// again at once, and every callback still runs exactly once.
TEST_F(EventSourcePass, CallbacksBeyondOnePassRunInTheNext) {
  for (auto& calls : gManyCalls) calls.store(0);
  TestEventSource nodes(static_cast<uint32_t>(gManyCalls.size()));
  const Time64 expiry = At(100);
  for (uintptr_t i = 0; i < gManyCalls.size(); ++i) {
    ASSERT_EQ(quvane_iTSCEvent_Wait_Callback_C(nullptr, &expiry, reinterpret_cast<void*>(&CountMany),
                                               reinterpret_cast<void*>(i), 0, nullptr), 0u);
  }
  EXPECT_TRUE(TimeEqual(ServeEventQueue(At(100), false), At(100)));
  EXPECT_NE(gEventQueue.load(), nullptr);
  ServeEventQueue(At(100), false);
  EXPECT_EQ(gEventQueue.load(), nullptr);
  int wrong = 0;
  for (auto& calls : gManyCalls) wrong += calls.load() != 1;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(FreeCount(), gManyCalls.size());
}

TEST_F(EventSourcePass, DcRequestIsServedAtItsTimeAndCleared) {
  TestEventSource nodes(1);
  Time64 global;
  engine_->ReadGlobalTimeC(&global);
  const Time64 request = TimeAdd(global, MakeTime64(1000000000));
  ASSERT_EQ(quvane_iTSC_WaitUntilClocksDC_C(0, &request, nullptr, nullptr), 0u);
  Time64 local;
  engine_->GlobalToLocal(&local, &request);
  EXPECT_TRUE(TimeEqual(ServeEventQueue(TimeSub(local, MakeTime64(1)), false), local));
  EXPECT_EQ(gDcRequest.load(), ToU64(request));
  ServeEventQueue(local, false);
  EXPECT_EQ(gDcRequest.load(), ToU64(kTimeNever));
  EXPECT_EQ(gNextExpiry.load(), ToU64(kTimeNever));
  // A later request is taken again once the first was served.
  EXPECT_EQ(quvane_iTSC_WaitUntilClocksDC_C(0, &request, nullptr, nullptr), 0u);
}

// A node whose waiter wakes itself on a fine timer is left to it for a grace
// of 200-500 us past its expiry and then fired as a backstop, while a
// client's node, a callback and a node whose waiter's timer is coarse, all at
// the same expiry, fire on time. gNextExpiry stays at the earliest expiry
// asked for, and a drain fires the self-timed node at once.
TEST_F(EventSourcePass, ASelfTimedNodeIsFiredOnlyAfterAGraceOthersOnTime) {
  for (auto& calls : gCallbackCalls) calls.store(0);
  TestEventSource nodes(5, true);
  const Time64 expiry = At(1000);
  void* event = platform::CreateEvent(false, false);
  EventNode* client = nullptr;
  ASSERT_EQ(quvane_iTSCEvent_Wait_Callback_C(event, &expiry, nullptr, nullptr, 0, &client), 0u);
  ASSERT_EQ(quvane_iTSCEvent_Wait_Callback_C(nullptr, &expiry, reinterpret_cast<void*>(&CountCall),
                                             reinterpret_cast<void*>(1), 0, nullptr), 0u);
  EventNode* selfTimed = TakeOwnEventNode();
  ASSERT_EQ(QueueForOwnTimer(selfTimed, &expiry, nullptr), 0);
  EventNode* coarse = TakeOwnEventNode();
  platform::RefusePreciseSleepTimer(true);
  std::thread([&] { ASSERT_EQ(QueueForOwnTimer(coarse, &expiry, nullptr), 0); }).join();
  platform::RefusePreciseSleepTimer(false);

  const Time64 wake = ServeEventQueue(expiry, false);
  EXPECT_EQ(client->fired, 1u);
  EXPECT_EQ(gCallbackCalls[1].load(), 1);
  EXPECT_EQ(coarse->fired, 1u);
  EXPECT_EQ(selfTimed->fired, 0u);
  EXPECT_EQ(gNextExpiry.load(), ToU64(expiry));
  EXPECT_TRUE(TimeLess(At(1000 + 199999), wake)) << ToU64(TimeSub(wake, expiry));
  EXPECT_FALSE(TimeLess(At(1000 + 500000), wake)) << ToU64(TimeSub(wake, expiry));
  EXPECT_EQ(gSourceWake.load(), ToU64(wake));  // what an earlier insert wakes the source before
  ServeEventQueue(At(1000 + 199999), false);
  EXPECT_EQ(selfTimed->fired, 0u);
  ServeEventQueue(wake, false);
  EXPECT_EQ(selfTimed->fired, 1u);
  EXPECT_EQ(gNextExpiry.load(), ToU64(kTimeNever));
  EXPECT_EQ(platform::WaitForSingleObject(selfTimed->handle, 0), platform::kWaitObject0);

  // A drain does not wait for the grace.
  ReleaseEventNode(selfTimed);
  selfTimed = TakeOwnEventNode();
  ASSERT_EQ(QueueForOwnTimer(selfTimed, &expiry, nullptr), 0);
  ServeEventQueue(expiry, true);
  EXPECT_EQ(selfTimed->fired, 1u);
  for (EventNode* node : {client, coarse, selfTimed}) ReleaseEventNode(node);
  EXPECT_EQ(FreeCount(), 5u);
  platform::CloseHandle(event);
}

class RunningEventSource : public RealClockTest {
 protected:
  void TearDown() override {
    StopEventSource(false);
    RealClockTest::TearDown();
  }
  static std::set<EventNode*> FreeNodes() {
    EventQueueGuard lock;
    std::set<EventNode*> nodes;
    for (EventNode* n = gEventFreeList.load(); n && nodes.size() <= kEventSourceNodes; n = n->next) nodes.insert(n);
    return nodes;
  }
};

std::vector<std::atomic<int>> gCallbackById(8 * 2000);
void CountById(void* arg) { gCallbackById[reinterpret_cast<uintptr_t>(arg)].fetch_add(1); }

// Every kind of wait from 8 threads at once. Each returns once; a client's
// event wait that only the source ends reports the time-out (the node was
// fired before the event was signalled); every callback runs once; and at
// the end every node is free, once, and the queue is empty. A low-word target
// that a preempted thread reads more than 1 ms late lies in the next cycle
// (71 minutes or 4.3 s on): a watchdog fires the queue when a wait lasts
// over a second, which only makes such waits return early.
TEST_F(RunningEventSource, EveryKindOfWaitFromEightThreadsKeepsTheQueuesRules) {
  constexpr int kThreads = 8;
  constexpr int kWaitsPerThread = 2000;
  constexpr int kKinds = 12;
  for (auto& c : gCallbackById) c.store(0);
  ASSERT_TRUE(StartEventSource());
  ASSERT_EQ(engine_->IsEventMode(), 1);
  const std::set<EventNode*> all = FreeNodes();
  ASSERT_EQ(all.size(), kEventSourceNodes);
  std::atomic<int> returned{0}, notTimedOut{0}, callbacksAsked{0};
  std::vector<char> askedCallback(kThreads * kWaitsPerThread, 0);
  std::atomic<bool> finished{false};
  std::atomic<int> rescues{0};
  std::thread watchdog([&] {
    int lastReturned = -1;
    while (!finished.load()) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const int now = returned.load();
      if (now == lastReturned && !finished.load()) {
        Time64 local;
        gTimingEngine.load()->ReadLocalTimeC(&local);
        ServeEventQueue(local, true);
        rescues.fetch_add(1);
      }
      lastReturned = now;
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::minstd_rand random(static_cast<uint32_t>(t) + 1);
      void* event = platform::CreateEvent(false, false);
      QpcTimingEngine* engine = gTimingEngine.load();
      for (int i = 0; i < kWaitsPerThread; ++i) {
        const uint32_t us = 1 + random() % 150;
        const uintptr_t id = static_cast<uintptr_t>(t * kWaitsPerThread + i);
        Time64 local, global;
        engine->ReadLocalTimeC(&local);
        engine->ReadGlobalTimeC(&global);
        const Time64 localTarget = TimeAdd(local, MakeTime64(us * 1000));
        const Time64 globalTarget = TimeAdd(global, MakeTime64(us * 1000));
        switch (random() % kKinds) {
          case 0: quvane_iTSC_WaitMicroSeconds_C(us); break;
          case 1: quvane_iTSC_WaitUntilNextMultipleMicroSeconds_C(us); break;
          case 2: quvane_iTSC_WaitUntilMicroSeconds_C(static_cast<uint32_t>(ToU64(localTarget) / 1000)); break;
          case 3: quvane_iTSC_WaitClocks_C(us * 1000); break;
          case 4: quvane_iTSC_WaitUntilClocks_C(localTarget.lo); break;
          case 5: quvane_iTSC_WaitUntilClocks64_C(&localTarget); break;
          case 6: quvane_iTSC_WaitUntilNextMultipleClocks_C(us * 1000); break;
          case 7: quvane_iTSC_WaitUntilGlobalClocks64_C(&globalTarget, nullptr, nullptr, 0); break;
          case 8:
            if (quvane_iTSCEvent_Wait_C(event, us) != platform::kWaitTimeout) notTimedOut.fetch_add(1);
            break;
          case 9: {
            askedCallback[id] = 1;
            callbacksAsked.fetch_add(1);
            quvane_iTSCEvent_Wait_Callback_C(nullptr, &globalTarget, reinterpret_cast<void*>(&CountById),
                                             reinterpret_cast<void*>(id), 1, nullptr);
            break;
          }
          case 10: {
            EventNode* node = nullptr;
            if (quvane_iTSCEvent_Wait_Callback_C(event, &localTarget, nullptr, nullptr, 0, &node) == 0) {
              platform::WaitForSingleObject(event, platform::kInfinite);
              if (!NodeFired(node)) notTimedOut.fetch_add(1);
              ReleaseEventNode(node);
            }
            break;
          }
          case 11: quvane_iTSCEvent_Wait_Callback_C(nullptr, &localTarget, nullptr, nullptr, 0, nullptr); break;
        }
        returned.fetch_add(1);
      }
      platform::CloseHandle(event);
    });
  }
  for (std::thread& t : threads) t.join();
  finished.store(true);
  watchdog.join();
  EXPECT_EQ(returned.load(), kThreads * kWaitsPerThread);
  EXPECT_EQ(notTimedOut.load(), 0);
  if (rescues.load()) std::printf("watchdog fired the queue %d times\n", rescues.load());
  const auto start = steady_clock::now();
  while ((gEventQueue.load() != nullptr || FreeNodes().size() != kEventSourceNodes) && MicrosSince(start) < 5000000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(gEventQueue.load(), nullptr);
  EXPECT_EQ(FreeNodes(), all);
  int wrongCalls = 0;
  for (size_t id = 0; id < askedCallback.size(); ++id) wrongCalls += gCallbackById[id].load() != askedCallback[id];
  EXPECT_EQ(wrongCalls, 0) << callbacksAsked.load() << " callbacks asked";
}

// Stopped while 8 threads wait: the waits in flight are released, later ones
// sleep, and a new source starts afterwards and fires again.
TEST_F(RunningEventSource, StopsUnderLoadWithoutHangingAndStartsAgain) {
  ASSERT_TRUE(StartEventSource());
  std::atomic<bool> done{false};
  std::atomic<int> waits{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      while (!done.load()) {
        quvane_iTSC_WaitMicroSeconds_C(20000);
        waits.fetch_add(1);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto stopping = steady_clock::now();
  StopEventSource(false);
  EXPECT_LT(MicrosSince(stopping), 2000000);
  EXPECT_FALSE(EventSourceRunning());
  EXPECT_EQ(engine_->IsEventMode(), 0);
  EXPECT_EQ(gEventQueueReady.load(), 0u);
  EXPECT_EQ(gEventFreeList.load(), nullptr);
  done.store(true);
  for (std::thread& t : threads) t.join();
  EXPECT_GT(waits.load(), 0);

  ASSERT_TRUE(StartEventSource());
  const auto start = steady_clock::now();
  quvane_iTSC_WaitMicroSeconds_C(3000);
  EXPECT_GE(MicrosSince(start), 2990);
  EXPECT_LT(MicrosSince(start), 500000);
  EXPECT_FALSE(StartEventSource()) << "one source at a time";
}

// Waits whose expiries lie an hour or more ahead, each on its own timer and
// queued: the stop's drain fires their nodes, so they end with it.
TEST_F(RunningEventSource, StopReleasesLongWaits) {
  ASSERT_TRUE(StartEventSource());
  void* event = platform::CreateEvent(false, false);
  std::atomic<uint32_t> clientResult{0};
  std::atomic<int> returned{0};
  std::vector<std::thread> waiters;
  waiters.emplace_back([&] {
    Time64 t;
    gTimingEngine.load()->ReadLocalTimeC(&t);
    t = TimeAdd(t, FromU64(uint64_t{3600} * 1000000000u));
    quvane_iTSC_WaitUntilClocks64_C(&t);
    returned.fetch_add(1);
  });
  waiters.emplace_back([&] {
    quvane_iTSC_WaitUntilNextMultipleMicroSeconds_C(3600000000u);
    returned.fetch_add(1);
  });
  waiters.emplace_back([&] {
    clientResult.store(quvane_iTSCEvent_Wait_C(event, 3600000000u));
    returned.fetch_add(1);
  });
  const auto start = steady_clock::now();
  while (FreeNodes().size() != kEventSourceNodes - waiters.size() && MicrosSince(start) < 5000000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // all of them blocked
  EXPECT_EQ(returned.load(), 0);
  const auto stopping = steady_clock::now();
  StopEventSource(false);
  for (std::thread& t : waiters) t.join();
  EXPECT_LT(MicrosSince(stopping), 3000000);
  EXPECT_EQ(clientResult.load(), platform::kWaitTimeout);
  platform::CloseHandle(event);
}

// A node a client keeps across a stop: the stop still disables the queue,
// the node handed back later goes to no list, and the next source starts
// with its own nodes only. The stopped source's memory and handles stay (the
// node is in it), so on POSIX, whose handle table the other tests count, the
// scenario runs in a child process.
int KeepANodeAcrossAStop() {
  static EventNode* kept = nullptr;
  if (!StartEventSource() || !(kept = AcquireEventNode())) return 1;
  StopEventSource(false);
  if (gEventQueueReady.load() != 0 || gEventFreeList.load() != nullptr) return 2;
  ReleaseEventNode(kept);
  if (gEventFreeList.load() != nullptr) return 3;
  if (!StartEventSource()) return 4;
  uint32_t free = 0;
  {
    EventQueueGuard lock;
    for (EventNode* n = gEventFreeList.load(); n && free <= kEventSourceNodes; n = n->next) {
      if (n == kept) return 5;
      ++free;
    }
  }
  StopEventSource(false);
  return free == kEventSourceNodes ? 0 : 6;
}

TEST_F(RunningEventSource, ANodeKeptAcrossAStopStaysOutOfTheNextSource) {
#if defined(_WIN32)
  EXPECT_EQ(KeepANodeAcrossAStop(), 0);
#else
  EXPECT_EQ(RunInForkedChild(KeepANodeAcrossAStop, std::chrono::seconds(30)), 0);
#endif
}

// Runs a wait's last steps, queueing node and blocking on its own event
// until it is signalled or its expiry, an hour on, comes, on a thread of its
// own: false when it is still blocked after a few seconds (then its event is
// set, so that it ends).
bool QueueAndBlockReturnsAtOnce(EventNode* node) {
  QpcTimingEngine* engine = gTimingEngine.load();
  Time64 now;
  engine->ReadLocalTimeC(&now);
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    QueueAndBlock(engine, node, TimeAdd(now, FromU64(uint64_t{3600} * 1000000000u)));
    returned.store(true);
  });
  const auto start = steady_clock::now();
  while (!returned.load() && steady_clock::now() - start < std::chrono::seconds(3)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const bool atOnce = returned.load();
  if (!atOnce) platform::SetEvent(node->ownEvent);
  waiter.join();
  return atOnce;
}

// A wait that took its node before a stop and queues it once the stop's
// drain has run out of time (the node was out, so not every node came back):
// the queue refuses it and the wait returns, instead of blocking for ever on
// an event that no source will set.
int QueueAfterTheDrainRanOutOfTime() {
  if (!StartEventSource()) return 1;
  EventNode* node = TakeOwnEventNode();
  if (!node) return 2;
  StopEventSource(false);
  if (gEventQueueReady.load() != 0) return 3;
  return QueueAndBlockReturnsAtOnce(node) ? 0 : 4;
}

TEST_F(RunningEventSource, AWaitQueueingAfterTheDrainRanOutOfTimeReturnsAtOnce) {
#if defined(_WIN32)
  EXPECT_EQ(QueueAfterTheDrainRanOutOfTime(), 0);
#else
  EXPECT_EQ(RunInForkedChild(QueueAfterTheDrainRanOutOfTime, std::chrono::seconds(30)), 0);
#endif
}

// Nodes of a stopped source that a wait and a client still hold when the
// next source has started: queued (and given back by the wait), relinked or
// given back then, they reach none of the new source's lists, and its stop
// finds all of its own nodes back at once (one that waits out the drain's
// limit takes a second).
int HoldNodesAcrossARestart() {
  if (!StartEventSource()) return 1;
  EventNode* held = TakeOwnEventNode();
  EventNode* kept = nullptr;
  Time64 far;
  gTimingEngine.load()->ReadLocalTimeC(&far);
  far = TimeAdd(far, MakeTime64(0, 1000));
  void* event = platform::CreateEvent(false, false);
  if (!held || quvane_iTSCEvent_Wait_Callback_C(event, &far, nullptr, nullptr, 0, &kept) != 0) return 2;
  StopEventSource(false);
  if (!StartEventSource()) return 3;
  if (!QueueAndBlockReturnsAtOnce(held)) return 4;
  quvane_iTSCEvent_Wait_CallbackDC_C(kept);
  ReleaseEventNode(kept);
  {
    EventQueueGuard lock;
    if (gEventQueue.load() != nullptr) return 5;
    uint32_t free = 0;
    for (EventNode* n = gEventFreeList.load(); n && free <= kEventSourceNodes; n = n->next, ++free) {
      if (n == held || n == kept) return 6;
    }
    if (free != kEventSourceNodes) return 7;
  }
  const auto stopping = steady_clock::now();
  StopEventSource(false);
  platform::CloseHandle(event);
  return steady_clock::now() - stopping < std::chrono::milliseconds(900) ? 0 : 8;
}

TEST_F(RunningEventSource, NodesHeldAcrossARestartStayOutOfTheNextSource) {
#if defined(_WIN32)
  EXPECT_EQ(HoldNodesAcrossARestart(), 0);
#else
  EXPECT_EQ(RunInForkedChild(HoldNodesAcrossARestart, std::chrono::seconds(30)), 0);
#endif
}

TEST_F(RunningEventSource, WaitsWakeCloseToTheirTime) {
  ASSERT_TRUE(StartEventSource());
  for (uint32_t us : {200u, 1500u, 5000u}) {
    const auto start = steady_clock::now();
    quvane_iTSC_WaitMicroSeconds_C(us);
    const double elapsed = MicrosSince(start);
    EXPECT_GE(elapsed, us - 10.0) << us;
    EXPECT_LT(elapsed, us + 500000.0) << us;
  }
}

// A waiter whose own timer never ends its wait (the timed wait here waits
// for its event alone, 5 s at most) is ended by the source, which fires its
// self-timed node as a backstop (the pass's test above times the grace);
// the node comes back.
TEST_F(RunningEventSource, AWaiterWhoseOwnTimerFailsReturnsByTheBackstop) {
  ASSERT_TRUE(StartEventSource());
  gWaitServices.waitForSingleObjectNs = [](platform::Handle handle, uint64_t) {
    return platform::WaitForSingleObject(handle, 5000);
  };
  const auto start = steady_clock::now();
  quvane_iTSC_WaitMicroSeconds_C(1000);
  const double elapsed = MicrosSince(start);
  gWaitServices = kPlatformWaitServices;
  EXPECT_GE(elapsed, 1000 - 10.0);
  EXPECT_LT(elapsed, 2000000.0);
  EXPECT_EQ(FreeNodes().size(), kEventSourceNodes);
}

// Both paths of the waits' sleep, each on a thread of its own.
TEST(PreciseSleep, TimerPathAndFallbackBothSleepTheirMilliseconds) {
  for (bool refuse : {false, true}) {
    platform::RefusePreciseSleepTimer(refuse);
    std::thread([refuse] {
      EXPECT_EQ(platform::SleepsPrecisely(), !refuse);
      for (uint32_t ms : {1u, 3u}) {
        const auto start = steady_clock::now();
        platform::SleepPrecisely(ms);
        const double us = std::chrono::duration<double, std::micro>(steady_clock::now() - start).count();
        EXPECT_GE(us, ms * 1000.0 - 50) << refuse;
        EXPECT_LT(us, ms * 1000.0 + 500000) << refuse;
      }
    }).join();
  }
  platform::RefusePreciseSleepTimer(false);
}

}  // namespace
}  // namespace quvane::testing
