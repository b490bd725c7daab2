/*
 * Drives the library's start-up and shut-down through its entry function, as a loader would, and
 * checks the return value, the captured output and the engine pointers it publishes. Tests of a
 * failing start-up arm platform::FailAllocationAfter before the attach, and the refusal is
 * disarmed before the next one. The engines, the CPU speed and the processor count are
 * process-wide state, so the fixture detaches after each of its tests, and the test that
 * overwrites the speed puts it back.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "clock/engine_registers.h"
#include "clock/qpc_timing_engine.h"
#include "log/per_cpu_log_engine.h"
#include "module/module_engines.h"
#include "module/module_frame.h"
#include "platform/allocation.h"
#include "platform/platform.h"
#include "quvane/quvane.h"
#include "time/time64_ops.h"

namespace quvane {
namespace {

class ModuleFrame : public ::testing::Test {
 protected:
  // Disarms first, so a refusal left armed by a test that stopped early cannot reach the next
  // attach; the detach is harmless when the test has already made one.
  void TearDown() override {
    platform::FailAllocationAfter(-1);
    ProcessDetach();
  }
  // The result goes through a pointer because the return value carries the captured text; gtest's
  // assertions then run outside the capture.
  static std::string AttachCapturingOutput(int* result) {
    ::testing::internal::CaptureStdout();
    *result = ModuleEntry(kProcessAttach);
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(ModuleFrame, AttachPublishesBothEnginesAndAccessorsReportStartUpValues) {
  int result = 0;
  EXPECT_EQ(AttachCapturingOutput(&result), "");
  ASSERT_EQ(result, 1);
  TimingEngine* engine = GetEngine__ZANDOVIR();
  LogEngine* log = GetLogEngine__ZANDOVIR();
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(GetEngine__ZANDOVIR(), engine);
  EXPECT_EQ(GetLogEngine__ZANDOVIR(), log);
  EXPECT_EQ(engine->IsEventMode(), 0);
  EXPECT_EQ(quvane_iTSC_GetCPUSpeed_C(), 1000u);
  EXPECT_EQ(quvane_iTSC_GetCPUTicksPerMS_C(), 1000000u);
  EXPECT_EQ(GetStatus(), 0u);
  EXPECT_EQ(GetRTCSeconds(), 0u);
  EXPECT_EQ(GetTotalNumCPUs__ZANDOVIR_pelwick(), platform::ProcessorCount());

  EXPECT_EQ(ModuleEntry(kProcessDetach), 1);
  EXPECT_EQ(GetEngine__ZANDOVIR(), nullptr);
  EXPECT_EQ(GetLogEngine__ZANDOVIR(), nullptr);
}

TEST_F(ModuleFrame, ThreadNotificationsChangeNothing) {
  int result = 0;
  AttachCapturingOutput(&result);
  ASSERT_EQ(result, 1);
  TimingEngine* engine = GetEngine__ZANDOVIR();
  // 2 and 3 are the Windows loader's reasons for a thread starting and ending; the same pointer
  // afterwards shows that no engine was rebuilt.
  for (unsigned long reason : {2ul, 3ul}) {
    EXPECT_EQ(ModuleEntry(reason), 1);
    EXPECT_EQ(GetEngine__ZANDOVIR(), engine);
  }
}

// At process end other threads may still be inside the engines: the detach
// clears the pointers and frees nothing (under ASan a freed engine would show
// as a use after free below), and a later attach builds fresh engines.
TEST_F(ModuleFrame, ProcessEndDetachClearsPointersAndLeavesEnginesAlive) {
  int result = 0;
  AttachCapturingOutput(&result);
  ASSERT_EQ(result, 1);
  TimingEngine* engine = GetEngine__ZANDOVIR();
  LogEngine* log = GetLogEngine__ZANDOVIR();
  log->SetEnabled(1);
  EXPECT_EQ(ModuleEntry(kProcessDetach, true), 1);
  EXPECT_EQ(GetEngine__ZANDOVIR(), nullptr);
  EXPECT_EQ(GetLogEngine__ZANDOVIR(), nullptr);

  Time64 before{}, after{};
  engine->ReadLocalTimeC(&before);
  log->LogNow(0x55);
  engine->ReadLocalTimeC(&after);
  EXPECT_FALSE(TimeLess(after, before));
  // count goes in as the capacity of the arrays, 4, and comes back as the number of entries read,
  // 1.
  uint32_t count = 4, lo[4], hi[4], codes[4];
  log->ReadMergedNoData(&count, lo, hi, codes, nullptr);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(codes[0], 0x55u);

  AttachCapturingOutput(&result);
  ASSERT_EQ(result, 1);
  EXPECT_NE(GetEngine__ZANDOVIR(), nullptr);
  EXPECT_NE(GetLogEngine__ZANDOVIR(), nullptr);
  // The process-end detach gave these two up without freeing them, so the test must destroy them;
  // the engines of the second attach are left to TearDown.
  engine->Destroy(1);
  log->Destroy(1);
}

TEST_F(ModuleFrame, DetachWithoutEnginesSucceeds) {
  EXPECT_EQ(ModuleEntry(kProcessDetach), 1);
  EXPECT_EQ(ModuleEntry(kProcessDetach), 1);
  EXPECT_EQ(GetEngine__ZANDOVIR(), nullptr);
}

// Each allocation of start-up refused in turn: a refused engine object or
// engine records fail the attach with the failing step's line and leave
// nothing behind; a refused ring array only shrinks that ring to its fallback.
TEST_F(ModuleFrame, EveryRefusedAllocationFailsCleanlyOrFallsBack) {
  const uint64_t before = platform::AllocationsAttempted();
  int result = 0;
  AttachCapturingOutput(&result);
  ASSERT_EQ(result, 1);
  // A start-up with nothing refused tells how many allocations there are to refuse. With 4 of
  // them, the loop below runs n from 0 to 3, and each attach begins without engines.
  const int allocations = static_cast<int>(platform::AllocationsAttempted() - before);
  ProcessDetach();
  ASSERT_GE(allocations, 4);

  int fellBack = 0;
  for (int n = 0; n < allocations; ++n) {
    platform::FailAllocationAfter(n);
    const std::string output = AttachCapturingOutput(&result);
    // Disarmed before the checks, so that neither they nor the detach can meet the refusal.
    platform::FailAllocationAfter(-1);
    if (result == 1) {
      EXPECT_NE(GetEngine__ZANDOVIR(), nullptr) << n;
      ASSERT_NE(GetLogEngine__ZANDOVIR(), nullptr) << n;
      const auto* log = static_cast<PerCpuLogEngine*>(GetLogEngine__ZANDOVIR());
      // Non-zero only when the configured ring size was refused, and then it is that size, which
      // the expected message repeats.
      if (const uint32_t refused = log->ConfiguredSizeRefused()) {
        ++fellBack;
        EXPECT_EQ(log->LogSize(), 10u) << n;
        EXPECT_EQ(output, "Log engine: TimingEngineLogSize=" + std::to_string(refused) +
                              " could not be had; rings of 10 entries instead\n")
            << n;
      } else {
        EXPECT_EQ(output, "") << n;
      }
    } else {
      EXPECT_TRUE(output == "Log engine initialization FAILED!\n" || output == "iTSCEvent_Initialize_C FAILED!\n")
          << n << ": " << output;
      EXPECT_EQ(GetEngine__ZANDOVIR(), nullptr) << n;
      EXPECT_EQ(GetLogEngine__ZANDOVIR(), nullptr) << n;
    }
    // A detach must report success after a failed attach too, when there is nothing to release.
    EXPECT_EQ(ModuleEntry(kProcessDetach), 1);
    EXPECT_EQ(GetEngine__ZANDOVIR(), nullptr);
    EXPECT_EQ(GetLogEngine__ZANDOVIR(), nullptr);
  }
  // Without this the test would pass even if no refusal had ever hit a ring array, leaving the
  // fallback branch unchecked.
  EXPECT_GT(fellBack, 0);
}

TEST_F(ModuleFrame, RefusedLogEngineBuildsNoTimingEngine) {
  const uint64_t before = platform::AllocationsAttempted();
  platform::FailAllocationAfter(0);
  int result = 1;
  EXPECT_EQ(AttachCapturingOutput(&result), "Log engine initialization FAILED!\n");
  EXPECT_EQ(result, 0);
  // The refused request counts as an attempt, so a difference of 1 means start-up stopped at the
  // log engine and never asked for memory for a timing engine.
  EXPECT_EQ(platform::AllocationsAttempted() - before, 1u);
  EXPECT_EQ(GetEngine__ZANDOVIR(), nullptr);
}

// A timing engine that notes, when destroyed, whether the log engine still exists.
class ObservedEngine : public QpcTimingEngine {
 public:
  ObservedEngine() : QpcTimingEngine(platform::ReadPerformanceCounter) {}
  void Destroy(uint32_t flags) override {
    // Read before the base class's Destroy runs, because the object may be gone afterwards.
    logEngineAliveAtDestroy = gLogEngine.load() != nullptr;
    QpcTimingEngine::Destroy(flags);
  }
  // Static, so the test can still read the answer once the object has been destroyed.
  static inline bool logEngineAliveAtDestroy = false;

 protected:
  ~ObservedEngine() = default;
};

TEST_F(ModuleFrame, DetachDestroysTimingEngineBeforeLogEngine) {
  int result = 0;
  AttachCapturingOutput(&result);
  ASSERT_EQ(result, 1);
  auto* observed = platform::CreateObject<ObservedEngine>();
  ASSERT_TRUE(observed->AllocateRecords());
  // The exchange hands back the engine that the attach built, which is destroyed here since
  // nothing else points to it any more. The observed engine takes its place and is the one
  // ProcessDetach destroys.
  gTimingEngine.exchange(observed)->Destroy(1);
  ObservedEngine::logEngineAliveAtDestroy = false;
  ProcessDetach();
  EXPECT_TRUE(ObservedEngine::logEngineAliveAtDestroy);
  EXPECT_EQ(GetLogEngine__ZANDOVIR(), nullptr);
}

TEST_F(ModuleFrame, CpuSpeedAccessorsBeforeStartUp) {
  // A speed of 0 recreates the state before start-up; both accessors must still give a non-zero
  // answer, so that callers can divide by it.
  const uint32_t saved = gCpuSpeedMHz.exchange(0);
  EXPECT_EQ(quvane_iTSC_GetCPUSpeed_C(), 1u);
  EXPECT_EQ(quvane_iTSC_GetCPUTicksPerMS_C(), 1193u);
  gCpuSpeedMHz.store(saved);
}

TEST_F(ModuleFrame, ConcurrentFirstProcessorCountQueriesAgree) {
  // Puts the cached count back to its not-yet-asked value, so that the eight threads race to fill
  // it. Each thread writes its own element of seen, which therefore needs no lock.
  gProcessorCount.store(-1);
  std::vector<int32_t> seen(8, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = GetTotalNumCPUs__ZANDOVIR_pelwick(); });
  for (auto& t : threads) t.join();
  for (int32_t count : seen) EXPECT_EQ(count, platform::ProcessorCount());
  EXPECT_EQ(gProcessorCount.load(), platform::ProcessorCount());
}

TEST(TestHooks, SingleCpuTestReportsTheRefusedNullThreadHandle) {
  struct Case {
    int32_t code;
    const char* output;
  } cases[] = {{300, "Ret val: NULL, Errno: 6\n"}, {299, ""}, {0, ""}};
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    SingleCPUTest(c.code);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output) << c.code;
  }
}

TEST(TestHooks, CrashTestReturnsForOtherCodes) {
  // Reaching the end of the test is the check: a crash here would take the whole test program
  // down.
  CrashTest(12, nullptr, nullptr);
  CrashTest(0, nullptr, nullptr);
}

TEST(TestHooksDeathTest, CrashTestThirteenEndsTheProcessAbnormally) {
  // The statement runs in a child process, so the crash does not end the other tests.
  EXPECT_DEATH(CrashTest(13, nullptr, nullptr), "");
}

}  // namespace
}  // namespace quvane
