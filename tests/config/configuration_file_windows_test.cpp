#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "log/per_cpu_log_engine.h"
#include "platform/platform.h"

namespace quvane::testing {
namespace {

TEST(ConfigurationFileTest, PathIsFixed) { EXPECT_STREQ(platform::ConfigurationFilePath(), "c:/zx-rt.ini"); }

// Every Resize asking for the configured size reads c:/zx-rt.ini again. The
// test writes and deletes that file, so it runs only in a Wine prefix made for
// the tests (build/wine-run marks it), never where the file may be a user's.
TEST(ConfigurationFileTest, ResizeReadsTheConfiguredSize) {
  if (!std::ifstream("c:/quvane-test-prefix")) {
    GTEST_SKIP() << "c:/zx-rt.ini may be a user's file here: not a Wine prefix made by build/wine-run";
  }
  std::remove("c:/zx-rt.ini");
  PerCpuLogEngine* e = PerCpuLogEngine::Create(2);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->LogSize(), kDefaultLogSize);
  std::ofstream("c:/zx-rt.ini") << "[SystemSettings]\nTimingEngineLogSize=123\n";
  EXPECT_EQ(e->Resize(kConfiguredLogSize), 123u);
  EXPECT_EQ(e->Ring(3).capacity.load(), 123u);
  std::remove("c:/zx-rt.ini");
  EXPECT_EQ(e->Resize(kConfiguredLogSize), kDefaultLogSize);
  e->Destroy(1);
}

}  // namespace
}  // namespace quvane::testing
