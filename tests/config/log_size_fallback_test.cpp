// A configured log size that the machine cannot hold costs the log its depth
// and nothing else: start-up succeeds with rings of 10 entries, says so in
// one line, and both engines work.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "log/per_cpu_log_engine.h"
#include "module/module_frame.h"
#include "profile_test_files.h"
#include "quvane/quvane.h"

namespace quvane::testing {
namespace {

TEST(LogSizeFallback, ASizeTheMachineCannotHoldLeavesBothEnginesWorking) {
  ConfigurationFile configuration("[SystemSettings]\nTimingEngineLogSize=4294967295\n");
  if (!configuration.Written()) GTEST_SKIP() << "c:/zx-rt.ini may be a user's file here: not a test prefix";
  ::testing::internal::CaptureStdout();
  const int attached = ModuleEntry(kProcessAttach);
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(attached, 1);
  EXPECT_EQ(output, "Log engine: TimingEngineLogSize=4294967295 could not be had; rings of 10 entries instead\n");
  TimingEngine* engine = GetEngine__ZANDOVIR();
  LogEngine* log = GetLogEngine__ZANDOVIR();
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(log, nullptr);

  auto* store = static_cast<PerCpuLogEngine*>(log);
  EXPECT_EQ(store->LogSize(), 10u);
  EXPECT_EQ(store->ConfiguredSizeRefused(), 4294967295u);
  for (uint32_t r = 0; r < 2 * store->ProcessorCount(); ++r) EXPECT_EQ(store->Ring(r).capacity.load(), 10u) << r;

  // The waits wait, and the log keeps its 10 newest entries in order.
  const uint32_t before = quvane_iTSC_WaitMicroSeconds_C(0);
  const uint32_t after = quvane_iTSC_WaitMicroSeconds_C(2000);
  EXPECT_GE(after - before, 1000u);
  log->SetEnabled(1);
  for (uint32_t code = 1; code <= 15; ++code) log->LogNow(code);
  uint32_t count = 16, lo[16], hi[16], codes[16];
  log->ReadMergedNoData(&count, lo, hi, codes, nullptr);
  ASSERT_EQ(count, 10u);
  for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(codes[i], 6 + i) << i;
  EXPECT_EQ(log->Resize(kConfiguredLogSize), 10u);

  EXPECT_EQ(ModuleEntry(kProcessDetach), 1);
}

}  // namespace
}  // namespace quvane::testing
