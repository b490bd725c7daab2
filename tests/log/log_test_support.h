// Engines over a processor count the test chooses, a timing engine on a
// counter the test sets, and calls by slot position through the raw table.
#ifndef QUVANE_TESTS_LOG_LOG_TEST_SUPPORT_H
#define QUVANE_TESTS_LOG_LOG_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "clock/engine_registers.h"
#include "clock/qpc_timing_engine.h"
#include "log/per_cpu_log_engine.h"
#include "log/write_records.h"

namespace quvane::testing {

inline std::atomic<uint64_t> gLogTestCount{0};
inline uint64_t ReadLogTestCount() { return gLogTestCount.load(std::memory_order_relaxed); }

// Calls slot k of the engine's table as a client in another module would.
template <typename R, typename... Args>
R CallSlot(LogEngine* engine, int k, Args... args) {
  using Slot = R (*)(LogEngine*, Args...);
  return reinterpret_cast<Slot>((*reinterpret_cast<void***>(engine))[k])(engine, args...);
}

struct Entry {
  uint64_t time;
  uint32_t code;
  uint32_t data;
  bool operator==(const Entry&) const = default;
};

// ReadMerged into vectors of room elements; the entries it returned, oldest first.
inline std::vector<Entry> ReadAll(LogEngine* engine, uint32_t room) {
  std::vector<uint32_t> lo(room), hi(room), codes(room), data(room);
  uint32_t count = room;
  engine->ReadMerged(&count, lo.data(), hi.data(), codes.data(), data.data(), nullptr);
  std::vector<Entry> out;
  for (uint32_t i = 0; i < count; ++i) out.push_back({(uint64_t{hi[i]} << 32) | lo[i], codes[i], data[i]});
  return out;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLogTestCount.store(1000, std::memory_order_relaxed);
    ASSERT_EQ(InitializeTimingEngine(ReadLogTestCount, 1000000000), 0);
  }
  void TearDown() override {
    for (PerCpuLogEngine* e : engines_) e->Destroy(1);
    if (QpcTimingEngine* e = gTimingEngine.exchange(nullptr)) e->Destroy(1);
  }
  // An engine over processors rings per bank, every ring of capacity size.
  PerCpuLogEngine* MakeEngine(int32_t processors, uint32_t size) {
    PerCpuLogEngine* e = PerCpuLogEngine::Create(processors);
    EXPECT_NE(e, nullptr);
    if (!e) return nullptr;
    engines_.push_back(e);
    EXPECT_EQ(e->Resize(size), size);
    return e;
  }
  static void SetClock(uint64_t ns) { gLogTestCount.store(ns, std::memory_order_relaxed); }

  std::vector<PerCpuLogEngine*> engines_;
};

// Stores an entry straight into a ring, as that ring's writer would.
inline void PutEntry(CpuLog& ring, uint64_t time, uint32_t code, uint32_t data = kNoData) {
  ring.Put(Time64{static_cast<uint32_t>(time), static_cast<uint32_t>(time >> 32)}, code, data);
}

// A thread stalled inside a write, marked in progress, from construction
// until Release (or destruction): a preempted writer, as the waiters see it.
class HeldWrite {
 public:
  HeldWrite() : writer_([this] {
    WriteInProgress inProgress(ThreadWriteRecord());
    phase_.store(1);
    while (phase_.load() != 2) std::this_thread::yield();
  }) {
    while (phase_.load() != 1) std::this_thread::yield();
  }
  ~HeldWrite() { Release(); }
  void Release() {
    phase_.store(2);
    if (writer_.joinable()) writer_.join();
  }

 private:
  std::atomic<int> phase_{0};
  std::thread writer_;
};

}  // namespace quvane::testing

#endif
