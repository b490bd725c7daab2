// The module's timing engine on the real performance counter, with the
// platform's own Sleep and event waits.
#ifndef QUVANE_TESTS_WAIT_REAL_CLOCK_H
#define QUVANE_TESTS_WAIT_REAL_CLOCK_H

#include <gtest/gtest.h>

#include <chrono>

#include "clock/engine_registers.h"
#include "clock/qpc_timing_engine.h"
#include "wait/wait_services.h"

namespace quvane::testing {

class RealClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gWaitServices = kPlatformWaitServices;
    ASSERT_EQ(iTSCEvent_Initialize_C(), 0);
    engine_ = gTimingEngine.load();
  }
  void TearDown() override {
    gTimingEngine.store(nullptr);
    engine_->Destroy(1);
  }

  static double MicrosSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  }

  QpcTimingEngine* engine_ = nullptr;
};

}  // namespace quvane::testing

#endif
