// An engine on a counter that the test sets, published in gTimingEngine as
// the module's start-up would publish it, and freed at the end of the test.
#ifndef QUVANE_TESTS_CLOCK_TEST_ENGINE_H
#define QUVANE_TESTS_CLOCK_TEST_ENGINE_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "clock/engine_registers.h"
#include "clock/qpc_timing_engine.h"
#include "time/time64_ops.h"

namespace quvane::testing {

inline std::atomic<uint64_t> gTestCount{0};
inline uint64_t ReadTestCount() { return gTestCount.load(std::memory_order_relaxed); }

class EngineTest : public ::testing::Test {
 protected:
  void TearDown() override { StopEngine(); }

  QpcTimingEngine* StartEngine(int64_t countsPerSecond, CounterReader counter = ReadTestCount) {
    StopEngine();
    gTestCount.store(0, std::memory_order_relaxed);
    if (InitializeTimingEngine(counter, countsPerSecond) != 0) return nullptr;
    engine_ = gTimingEngine.load(std::memory_order_relaxed);
    return engine_;
  }
  void StopEngine() {
    if (QpcTimingEngine* e = gTimingEngine.exchange(nullptr)) e->Destroy(1);
    engine_ = nullptr;
  }

  // Sets the counter and reads through the given read slot of the engine.
  uint64_t ReadAt(uint64_t count, uint64_t (TimingEngine::*read)(Time64*) = &TimingEngine::ReadLocalTimeC) {
    gTestCount.store(count, std::memory_order_relaxed);
    Time64 out{0xDEADBEEFu, 0xDEADBEEFu};
    const uint64_t t = (static_cast<TimingEngine*>(engine_)->*read)(&out);
    EXPECT_EQ(ToU64(out), t) << "out and result differ";
    return t;
  }
  uint64_t LastLocal() {
    Time64 t;
    engine_->GetLastLocalTimeImpl(&t);
    return ToU64(t);
  }
  uint64_t LastGlobal() {
    Time64 t;
    engine_->GetLastGlobalTimeImpl(&t);
    return ToU64(t);
  }
  void AddOffset(uint64_t delta) {
    const Time64 d = FromU64(delta);
    EXPECT_EQ(engine_->SetGlobalOffset(&d), 0);
  }

  QpcTimingEngine* engine_ = nullptr;
};

}  // namespace quvane::testing

#endif
