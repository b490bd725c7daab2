// The restartable sequence that raises the caller's own processor's line.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "clock/clock_record.h"
#include "platform/own_processor_line.h"
#include "platform/platform.h"
#include "support/pin_thread.h"

namespace quvane::platform {
namespace {

class OwnProcessorLine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ProcessHasRestartableSequences()) GTEST_SKIP() << "glibc registered no restartable sequences";
    sched_getaffinity(0, sizeof allowed_, &allowed_);
    testing::PinTo(0);
  }
  void TearDown() override { sched_setaffinity(0, sizeof allowed_, &allowed_); }
  // The thread's pointer to the sequence it is in (struct rseq's rseq_cs).
  static uint64_t SequencePointer() {
    const char* area = static_cast<const char*>(__builtin_thread_pointer()) + __rseq_offset;
    return *reinterpret_cast<const volatile uint64_t*>(area + 8);
  }

  std::vector<ClockRecord> lines_ = std::vector<ClockRecord>(ProcessorNumberLimit());
  cpu_set_t allowed_;
};

TEST_F(OwnProcessorLine, RaisesOnlyItsOwnProcessorsLineAndNeverLowersIt) {
  const uint32_t count = static_cast<uint32_t>(lines_.size());
  ASSERT_TRUE(RaiseOwnProcessorLine(&lines_[0].lastNs, count, 100));
  ASSERT_TRUE(RaiseOwnProcessorLine(&lines_[0].lastNs, count, 50));
  for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(lines_[i].lastNs.load(), i == 0 ? 100u : 0u) << "line " << i;
}

TEST_F(OwnProcessorLine, RefusesAProcessorPastTheLines) {
  testing::PinTo(1);
  if (sched_getcpu() != 1) GTEST_SKIP() << "no processor 1";
  EXPECT_FALSE(RaiseOwnProcessorLine(&lines_[0].lastNs, 1, 100));
  EXPECT_EQ(lines_[0].lastNs.load(), 0u);
}

// The kernel reads the descriptor the pointer names at the thread's next
// preemption: one left behind would point into the library after an unload,
// and the kernel would kill the process for it.
TEST_F(OwnProcessorLine, LeavesTheThreadOutsideAnySequence) {
  ASSERT_TRUE(RaiseOwnProcessorLine(&lines_[0].lastNs, static_cast<uint32_t>(lines_.size()), 100));
  EXPECT_EQ(SequencePointer(), 0u);
}

}  // namespace
}  // namespace quvane::platform
