#include <gtest/gtest.h>

#include "child_runs.h"

namespace {

// One run of the fork scenario: 20 children, each checked by the scenario.
TEST(Lifecycle, ForkedChildrenReadLogMergeWaitAndUseEvents) {
  const std::vector<ChildRun> runs = RunSideBySide(QUVANE_FORK_SCENARIO, "", 1, std::chrono::seconds(60));
  EXPECT_TRUE(runs[0].exitedInTime && !runs[0].crashed && runs[0].exitCode == 0) << runs[0].Describe();
}

}  // namespace

// 200 children forked beside two busy writers: each child's merged read
// ascends, so no slot a parent thread had claimed but not yet stored reaches it.
TEST(Lifecycle, ForkedChildrensMergedReadsAscendBesideBusyWriters) {
  const std::vector<ChildRun> runs = RunSideBySide(QUVANE_FORK_READ_SCENARIO, "", 1, std::chrono::seconds(120));
  EXPECT_TRUE(runs[0].exitedInTime && !runs[0].crashed && runs[0].exitCode == 0) << runs[0].Describe();
}
