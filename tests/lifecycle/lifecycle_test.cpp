// The process around the library: each scenario is a program of its own,
// run side by side in several copies and watched with a time-out.
#include <gtest/gtest.h>

#include "child_runs.h"

namespace {

// Each run exits with 0 within a few seconds (a loose bound: the runs share a
// busy machine, and a hang lasts until the time-out).
void ExpectAllExitedCleanly(const std::vector<ChildRun>& runs) {
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_TRUE(runs[i].exitedInTime && !runs[i].crashed && runs[i].exitCode == 0 && runs[i].seconds.count() < 15)
        << "run " << i << ": " << runs[i].Describe();
  }
}

// The end of the process, by exit (ExitProcess on Windows) or by returning
// from main, while 8 threads wait, read time and write the log: it neither
// crashes (a thread reaching a freed engine) nor hangs (a detach waiting for
// a write that a thread ended by the system left marked in progress).
TEST(Lifecycle, ProcessEndsWithEightThreadsInsideTheLibrary) {
  for (const char* how : {"exit", "return"}) {
    SCOPED_TRACE(how);
    ExpectAllExitedCleanly(RunSideBySide(QUVANE_EXIT_SCENARIO, how, 20, std::chrono::seconds(60)));
  }
}

}  // namespace
