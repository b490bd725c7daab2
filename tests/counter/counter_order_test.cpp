// Time reads ordered by happens-before between two threads on two processors
// never come out in the wrong order, for every pair of processors.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "clock/engine_registers.h"
#include "clock/qpc_timing_engine.h"
#include "platform/platform.h"
#include "support/read_order.h"
#include "time/time64_ops.h"

namespace quvane {
namespace {

std::vector<int> AllowedProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

class CounterOrder : public ::testing::Test {
 protected:
  // The tests pin the calling thread; each starts from, and gives back, the
  // processors it was allowed.
  void SetUp() override {
    sched_getaffinity(0, sizeof allowed, &allowed);
    ASSERT_EQ(InitializeTimingEngine(platform::PerformanceCounterWithProcessorReader(), platform::PerformanceFrequency()),
              0);
    engine = gTimingEngine.load();
  }
  void TearDown() override {
    gTimingEngine.exchange(nullptr)->Destroy(1);
    pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
  }
  QpcTimingEngine* engine = nullptr;
  cpu_set_t allowed;
};

// Two threads pass a token back and forth through an atomic carrying the
// sender's time (release/acquire); the receiver's next read must not be
// earlier. Counts the reversals seen across all pairs.
TEST_F(CounterOrder, HandOffsBetweenEveryPairOfProcessorsStayInOrder) {
  const std::vector<int> cpus = AllowedProcessors();
  if (cpus.size() < 2) GTEST_SKIP() << "one processor";
  constexpr int kRoundTrips = 300;
  int reversals = 0;
  for (size_t a = 0; a < cpus.size(); ++a) {
    for (size_t b = a + 1; b < cpus.size(); ++b) {
      std::atomic<uint64_t> toB{0}, toA{0};
      std::atomic<int> pairReversals{0};
      auto receive = [&](std::atomic<uint64_t>& box) {
        uint64_t sent;
        while ((sent = box.load(std::memory_order_acquire)) == 0) {
        }
        Time64 now;
        if (engine->ReadLocalTimeC(&now) + 1 < sent) pairReversals.fetch_add(1, std::memory_order_relaxed);
        box.store(0, std::memory_order_relaxed);
      };
      auto send = [&](std::atomic<uint64_t>& box) {
        Time64 now;
        box.store(engine->ReadLocalTimeC(&now) + 1, std::memory_order_release);  // never 0
      };
      std::thread peer([&] {
        testing::PinTo(cpus[b]);
        for (int i = 0; i < kRoundTrips; ++i) {
          receive(toB);
          send(toA);
        }
      });
      testing::PinTo(cpus[a]);
      for (int i = 0; i < kRoundTrips; ++i) {
        send(toB);
        receive(toA);
      }
      peer.join();
      reversals += pairReversals.load();
    }
  }
  EXPECT_EQ(reversals, 0);
}

// The stream check of each ordered pair of processors.
TEST_F(CounterOrder, ReadsAfterSeeingAnotherThreadsPublishedReadAreNotEarlier) {
  const std::vector<int> cpus = AllowedProcessors();
  if (cpus.size() < 2) GTEST_SKIP() << "one processor";
  auto read = [this] {
    Time64 now;
    return engine->ReadLocalTimeC(&now);
  };
  long reversals = 0;
  for (const int writerCpu : cpus)
    for (const int readerCpu : cpus)
      if (writerCpu != readerCpu) reversals += testing::StreamReversals(read, writerCpu, readerCpu, 1u << 14);
  EXPECT_EQ(reversals, 0);
}

// Threads on distinct processors read at once until told to stop, so that
// their last reads come together; after they join, the last local and global
// times are the latest read of all of them. Several trials, since the read
// that is latest falls on a different thread each time.
TEST_F(CounterOrder, LastTimeAfterThreadsJoinIsTheLatestRead) {
  const std::vector<int> cpus = AllowedProcessors();
  const size_t threads = std::min<size_t>(cpus.size(), 8);
  constexpr int kTrials = 20;
  const Time64 offset = MakeTime64(12345, 1);
  engine->SetGlobalOffset(&offset);
  int missed = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    std::vector<uint64_t> latest(threads, 0);
    std::atomic<size_t> ready{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (size_t i = 0; i < threads; ++i) {
      readers.emplace_back([&, i] {
        testing::PinTo(cpus[i]);
        ready.fetch_add(1);
        while (ready.load() < threads) {
        }
        Time64 t;
        while (!stop.load(std::memory_order_relaxed)) latest[i] = engine->ReadLocalTimeC(&t);
      });
    }
    while (ready.load() < threads) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stop.store(true, std::memory_order_relaxed);
    for (std::thread& t : readers) t.join();
    const uint64_t expected = *std::max_element(latest.begin(), latest.end());
    Time64 local, global;
    engine->GetLastLocalTime(&local);
    engine->GetLastGlobalTime(&global);
    missed += ToU64(local) != expected;
    EXPECT_EQ(ToU64(global), ToU64(local) + ToU64(offset));
  }
  EXPECT_EQ(missed, 0) << "of " << kTrials << " trials";
}

}  // namespace
}  // namespace quvane
