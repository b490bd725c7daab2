// Runs a scenario in a child process that the test watches with a time-out,
// so that a hang or a crash fails the test instead of stopping the suite.
#ifndef QUVANE_TESTS_CLOCK_SUBPROCESS_H
#define QUVANE_TESTS_CLOCK_SUBPROCESS_H

#include <gtest/gtest.h>

#include <chrono>

#include "support/forked_child.h"

namespace quvane::testing {

// body returns the child's exit status.
inline ::testing::AssertionResult ChildExitsCleanly(int (*body)(), std::chrono::milliseconds timeout) {
  const int result = RunInForkedChild(body, timeout);
  if (result == kChildHung) return ::testing::AssertionFailure() << "the child hung (killed after " << timeout.count() << " ms)";
  if (result == kChildKilledBySignal) return ::testing::AssertionFailure() << "the child died of a signal";
  if (result != 0) return ::testing::AssertionFailure() << "the child exited with " << result;
  return ::testing::AssertionSuccess();
}

}  // namespace quvane::testing

#endif
