// Everything at once for a bounded time (QUVANE_SOAK_SECONDS, 3 s unless set):
// threads reading local time, threads writing the log, threads waiting in sleep
// and event mode against the test event source, and one thread that reads the
// merged log, moves the global offset forward, changes the rate and switches
// the mode. At the end no node is lost, every read returned each writer's
// entries in the order and time order they were written, and no reader's
// local time went backwards while the rate stood still.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "clock/engine_registers.h"
#include "clock/qpc_timing_engine.h"
#include "log/per_cpu_log_engine.h"
#include "quvane/quvane.h"
#include "support/test_event_source.h"
#include "time/time64_ops.h"
#include "wait/wait_services.h"

namespace quvane::testing {
namespace {

constexpr int kReaders = 3;
constexpr int kWriters = 4;
constexpr int kWaiters = 4;
constexpr uint32_t kNodes = 3;  // fewer than the waiters: some find the free list empty
constexpr uint32_t kLogSize = 512;
constexpr uint32_t kReadRoom = 2 * kLogSize;

double SoakSeconds() {
  const char* text = std::getenv("QUVANE_SOAK_SECONDS");
  const double seconds = text ? std::atof(text) : 0.0;
  return seconds > 0 ? seconds : 3.0;
}

// A writer's datum: its index, a sequence number, and the rate epoch it wrote
// in (odd while the rate is changing, so such entries are not time-compared).
struct WriterDatum {
  static uint32_t Make(uint32_t writer, uint32_t sequence, uint32_t epoch) {
    return (writer << 28) | ((epoch & 0xFFu) << 20) | (sequence & 0xFFFFFu);
  }
  explicit WriterDatum(uint32_t data)
      : writer(data >> 28), epoch((data >> 20) & 0xFFu), sequence(data & 0xFFFFFu) {}
  uint32_t writer;
  uint32_t epoch;
  uint32_t sequence;
};

class SoakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gWaitServices = kPlatformWaitServices;
    ASSERT_EQ(iTSCEvent_Initialize_C(), 0);
    engine_ = gTimingEngine.load();
    frequencyMHz_ = static_cast<double>(platform::PerformanceFrequency()) / 1e6;
    log_ = PerCpuLogEngine::Create(2);
    ASSERT_NE(log_, nullptr);
    ASSERT_EQ(log_->Resize(kLogSize), kLogSize);
    log_->SetEnableLevel(1);
  }
  void TearDown() override {
    if (log_) log_->Destroy(1);
    gTimingEngine.store(nullptr);
    engine_->Destroy(1);
  }

  // Even while the rate stands still; each change makes it odd, then even again.
  uint32_t RateEpoch() const { return rateEpoch_.load(std::memory_order_acquire); }

  void ReadTime(int) {
    uint64_t previous = 0;
    uint32_t previousEpoch = 1;
    while (!stop_.load(std::memory_order_relaxed)) {
      const uint32_t before = RateEpoch();
      Time64 now;
      const uint64_t t = engine_->ReadLocalTimeC(&now);
      const uint32_t after = RateEpoch();
      const bool steady = before == after && (before & 1) == 0;
      if (steady && before == previousEpoch && t < previous) timeWentBack_.fetch_add(1);
      previous = t;
      previousEpoch = steady ? before : 1;
      ++timeReads_;
    }
  }

  void WriteLog(uint32_t writer) {
    uint32_t sequence = 0;
    while (!stop_.load(std::memory_order_relaxed)) {
      const uint32_t before = RateEpoch();
      Time64 now;
      engine_->ReadGlobalTimeD(&now);
      const uint32_t epoch = before == RateEpoch() ? before : 1;
      log_->LogWithData(&now, WriterDatum::Make(writer, sequence++, epoch), 0x00010000u | writer);
      if ((sequence & 7) == 0) log_->LogNowData0(0xFF000000u);  // another form, not order-checked
    }
  }

  void Wait(int waiter) {
    uint32_t round = 0;
    while (!stop_.load(std::memory_order_relaxed)) {
      switch ((round++ + static_cast<uint32_t>(waiter)) % 4) {
        case 0: quvane_iTSC_WaitMicroSeconds_C(200); break;
        case 1: quvane_iTSC_WaitClocks_C(300000); break;
        case 2: quvane_iTSC_WaitUntilNextMultipleMicroSeconds_C(500); break;
        default: quvane_iTSCEvent_Wait_C(nullptr, 300); break;
      }
      ++waits_;
    }
  }

  // Each writer's entries in one read: sequence numbers rising, and times
  // rising between two entries written in the same steady rate epoch.
  void CheckRead(const std::vector<uint32_t>& lo, const std::vector<uint32_t>& hi,
                 const std::vector<uint32_t>& codes, const std::vector<uint32_t>& data, uint32_t count) {
    struct Last {
      bool seen = false;
      WriterDatum datum{0};
      uint64_t time = 0;
    };
    Last last[kWriters];
    for (uint32_t i = 0; i < count; ++i) {
      if ((codes[i] & 0xFFFF0000u) != 0x00010000u) continue;
      const WriterDatum datum(data[i]);
      const uint64_t time = (uint64_t{hi[i]} << 32) | lo[i];
      if (datum.writer >= kWriters || (codes[i] & 0xFFu) != datum.writer) {
        ++readFaults_;
        continue;
      }
      Last& l = last[datum.writer];
      if (l.seen) {
        // The 20-bit sequence wraps after 2^20 writes. Writes during a read are
        // dropped, so across a read that stalled (a starved reader under Wine)
        // a writer's neighbours in the output may be any number of writes
        // apart; no writer makes 2^19 writes in 1 ms, so only neighbours
        // closer than that are compared.
        // Entries of equal time are not compared: a thread's writes on either
        // side of a read's bank flip sit in two rings, whose equal times the
        // merge orders by ring, not by write (seen with Wine's 100 ns clock).
        const bool close = time > l.time && time - l.time < 1000000u;
        const bool back = datum.sequence <= l.datum.sequence && l.datum.sequence - datum.sequence < 0x80000u;
        if (close && back) ++readFaults_;
        const bool steady = (datum.epoch & 1) == 0 && datum.epoch == l.datum.epoch;
        if (steady && time < l.time) ++readFaults_;
      }
      l = {true, datum, time};
    }
  }

  void Control() {
    std::vector<uint32_t> lo(kReadRoom), hi(kReadRoom), codes(kReadRoom), data(kReadRoom);
    uint32_t round = 0;
    while (!stop_.load(std::memory_order_relaxed)) {
      uint32_t count = kReadRoom;
      log_->ReadMerged(&count, lo.data(), hi.data(), codes.data(), data.data(), nullptr);
      CheckRead(lo, hi, codes, data, count);
      ++reads_;
      ++round;
      if (round % 8 == 0) {
        const Time64 delta = FromU64(1000 + round);  // forward only: global time keeps its order
        engine_->SetGlobalOffset(&delta);
      }
      if (round % 32 == 0) {
        rateEpoch_.fetch_add(1, std::memory_order_acq_rel);
        engine_->Recalibrate(frequencyMHz_ * (round % 64 == 0 ? 1.002 : 0.998));
        rateEpoch_.fetch_add(1, std::memory_order_acq_rel);
      }
      if (round % 48 == 0) engine_->SetMode(engine_->IsEventMode() ? kModeSleep : kModeEvent);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    engine_->SetMode(kModeEvent);
  }

  QpcTimingEngine* engine_ = nullptr;
  PerCpuLogEngine* log_ = nullptr;
  double frequencyMHz_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> rateEpoch_{0};
  std::atomic<uint64_t> timeWentBack_{0}, readFaults_{0}, timeReads_{0}, waits_{0}, reads_{0};
};

TEST_F(SoakTest, EverythingAtOnceLosesNothingAndKeepsOrder) {
  TestEventSource source(kNodes);
  source.Start();
  std::vector<std::thread> threads;
  for (int i = 0; i < kReaders; ++i) threads.emplace_back([this, i] { ReadTime(i); });
  for (uint32_t i = 0; i < kWriters; ++i) threads.emplace_back([this, i] { WriteLog(i); });
  for (int i = 0; i < kWaiters; ++i) threads.emplace_back([this, i] { Wait(i); });
  threads.emplace_back([this] { Control(); });

  std::this_thread::sleep_for(std::chrono::duration<double>(SoakSeconds()));
  stop_.store(true);
  for (std::thread& t : threads) t.join();
  // Every wait has returned; the event source serves what is still queued.
  for (int i = 0; i < 1000 && gEventQueue.load() != nullptr; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  source.Stop();

  std::set<EventNode*> free;
  for (EventNode* n = gEventFreeList.load(); n && free.size() <= kNodes; n = n->next) {
    EXPECT_TRUE(free.insert(n).second) << "a node stands twice on the free list";
  }
  EXPECT_EQ(gEventQueue.load(), nullptr) << "a node was left queued";
  EXPECT_EQ(free.size(), kNodes) << "a node was lost";
  EXPECT_EQ(readFaults_.load(), 0u) << "a read returned a writer's entries out of order";
  EXPECT_EQ(timeWentBack_.load(), 0u) << "local time went backwards at a steady rate";
  EXPECT_GT(timeReads_.load(), 0u);
  EXPECT_GT(waits_.load(), 0u);
  EXPECT_GT(reads_.load(), 0u);
  std::printf("soak: %.1f s, %llu time reads, %llu waits, %llu merged reads, %u nodes fired\n", SoakSeconds(),
              static_cast<unsigned long long>(timeReads_.load()), static_cast<unsigned long long>(waits_.load()),
              static_cast<unsigned long long>(reads_.load()), source.FiredCount());
}

}  // namespace
}  // namespace quvane::testing
