// Every export with no engine: before start-up, after a failed start-up, after
// a detach and after a process-end detach. Nothing may crash, sleep or wait;
// each export gives the result its header documents.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <utility>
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
#include "wait/clock_waits.h"
#include "wait/event_queue.h"
#include "wait/wait_services.h"

namespace quvane {
namespace {

// Raised by the three replacement wait services below. A plain int will do, because the exports
// are called from the test's own thread.
int gBlockingCalls = 0;
void CountSleep(uint32_t) { ++gBlockingCalls; }
// Answers as if the object were signalled, so an export that does wait is counted and comes back
// instead of hanging the test.
uint32_t CountWait(platform::Handle, uint32_t) {
  ++gBlockingCalls;
  return platform::kWaitObject0;
}
bool CountReset(platform::Handle) {
  ++gBlockingCalls;
  return true;
}

// An export's name, for the failure message, and a function that calls it and tells whether the
// outcome was the expected one.
struct Export {
  const char* name;
  std::function<bool()> behavesAsDocumented;
};

const Time64 kTarget = MakeTime64(5000000);

// Entries written as a call followed by ", true" ignore what the call gives: for them, returning
// at all is the check. The others compare the result and, where an export could leave a trace, the
// shared state as well.
std::vector<Export> EveryExport() {
  return {
      {"GetEngine__ZANDOVIR", [] { return GetEngine__ZANDOVIR() == nullptr; }},
      {"GetLogEngine__ZANDOVIR", [] { return GetLogEngine__ZANDOVIR() == nullptr; }},
      {"GetStatus", [] { return GetStatus() == 0; }},
      {"GetRTCSeconds", [] { return GetRTCSeconds() == 0; }},
      {"GetTotalNumCPUs__ZANDOVIR_pelwick",
       [] { return GetTotalNumCPUs__ZANDOVIR_pelwick() == platform::ProcessorCount(); }},
      {"quvane_iTSC_GetCPUSpeed_C", [] { return quvane_iTSC_GetCPUSpeed_C() != 0; }},
      {"quvane_iTSC_GetCPUTicksPerMS_C", [] { return quvane_iTSC_GetCPUTicksPerMS_C() != 0; }},
      {"SingleCPUTest", [] { return SingleCPUTest(299), true; }},
      {"CrashTest", [] { return CrashTest(12, nullptr, nullptr), true; }},
      {"quvane_iTSC_WaitMicroSeconds_C", [] { return quvane_iTSC_WaitMicroSeconds_C(1500) == 0; }},
      {"quvane_iTSC_WaitUntilMicroSeconds_C", [] { return quvane_iTSC_WaitUntilMicroSeconds_C(12345) == 0; }},
      {"quvane_iTSC_WaitUntilNextMultipleMicroSeconds_C",
       [] { return quvane_iTSC_WaitUntilNextMultipleMicroSeconds_C(1000) == 0; }},
      {"quvane_iTSC_WaitClocks_C", [] { return quvane_iTSC_WaitClocks_C(1500000) == 0; }},
      {"quvane_iTSC_WaitUntilClocks_C", [] { return quvane_iTSC_WaitUntilClocks_C(5) == 0; }},
      {"quvane_iTSC_WaitUntilClocks64_C", [] { return quvane_iTSC_WaitUntilClocks64_C(&kTarget) == 0; }},
      {"quvane_iTSC_WaitUntilNextMultipleClocks_C",
       [] { return quvane_iTSC_WaitUntilNextMultipleClocks_C(1000000) == 0; }},
      {"WaitUntilNextMultipleClocks64 (slot 40)",
       [] {
         // Starts at 7, so a zero afterwards proves that the export wrote the result; it must also
         // return the address it was given.
         Time64 out = MakeTime64(7);
         return WaitUntilNextMultipleClocks64(&out, &kTarget) == &out && TimeIsZero(out);
       }},
      {"quvane_iTSC_WaitUntilGlobalClocks64_C",
       [] {
         int32_t status = 0;
         // Must still be 7 afterwards: without an engine the status is set to -1 and the time is
         // left alone.
         Time64 time = MakeTime64(7);
         quvane_iTSC_WaitUntilGlobalClocks64_C(&kTarget, &status, &time, 0);
         // Both outputs are optional, so null pointers must be accepted here too.
         quvane_iTSC_WaitUntilGlobalClocks64_C(&kTarget, nullptr, nullptr, 0);
         return status == -1 && time.lo == 7;
       }},
      {"quvane_iTSCEvent_Wait_C",
       [] {
         // Tried with a finite and an infinite timeout, since the second would never return if the
         // export really waited.
         return quvane_iTSCEvent_Wait_C(nullptr, 1000) == 128 &&
                quvane_iTSCEvent_Wait_C(nullptr, platform::kInfinite) == 128;
       }},
      {"quvane_iTSCEvent_Wait_Callback_C",
       [] {
         EventNode* node = nullptr;
         return quvane_iTSCEvent_Wait_Callback_C(nullptr, &kTarget, nullptr, nullptr, 0, &node) == 128 &&
                node == nullptr;
       }},
      {"quvane_iTSCEvent_Wait_CallbackDC_C",
       [] {
         // The node lives on this function's stack. Had the export queued it, the queue would
         // point at dead memory after the return, hence the check that the queue is still empty.
         EventNode node{};
         node.expiry = kTarget;
         quvane_iTSCEvent_Wait_CallbackDC_C(&node);
         quvane_iTSCEvent_Wait_CallbackDC_C(nullptr);
         return gEventQueue.load() == nullptr;
       }},
      {"quvane_iTSC_SetCallback", [] { return quvane_iTSC_SetCallback(nullptr, nullptr), true; }},
      {"quvane_iTSC_SetCallbackTime",
       [] {
         // The refused calls must not move the next expiry, so it is compared with its value from
         // before.
         const uint64_t before = gNextExpiry.load();
         return quvane_iTSC_SetCallbackTime(&kTarget, 0) == 0 &&
                quvane_iTSC_SetCallbackTime(&kTarget, 0x80000000u) == 0 && gNextExpiry.load() == before;
       }},
      {"quvane_iTSC_WaitUntilClocksDC_C",
       [] {
         const uint64_t before = gDcRequest.load();
         ::testing::internal::CaptureStdout();
         // True as soon as one of the calls returns something other than 1; the second call is
         // made only if the first was refused as expected.
         const bool taken = quvane_iTSC_WaitUntilClocksDC_C(0, &kTarget, nullptr, nullptr) != 1 ||
                            quvane_iTSC_WaitUntilClocksDC_C(1, &kTarget, nullptr, nullptr) != 1;
         return !taken && ::testing::internal::GetCapturedStdout().empty() && gDcRequest.load() == before;
       }},
      // The event objects need no engine and work as always.
      {"quvane_CreateEvent / SetEvent / ResetEvent / CloseHandle",
       [] {
         void* event = quvane_CreateEvent(1, 0);
         const bool ok = event && quvane_SetEvent(event) && quvane_ResetEvent(event);
         // Closing comes first in the condition, so the event is released even when setting or
         // resetting it failed.
         return quvane_CloseHandle(event) && ok;
       }},
  };
}

// Runs the test once for each way of having no engine. The parameter is the state's name, which
// SetUp compares with its branches and which also becomes part of the test's name.
class NoEngine : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Drops whatever an earlier test left. For "before start-up" this is all the preparation there
    // is, as no branch below matches it.
    ProcessDetach();
    left_ = {};
    const std::string state = GetParam();
    if (state == "log engine refused") {
      // The log engine is the first thing start-up allocates, so refusing allocation 0 stops it
      // there.
      ASSERT_EQ(AttachRefusing(0), Attach(0, "Log engine initialization FAILED!\n"));
    } else if (state == "timing engine refused") {
      // The first refusal, counted from the start of the attach, that fails the timing engine.
      bool failed = false;
      // The right n depends on how many allocations the log engine makes, so it is searched for: n
      // = 0 fails the log engine instead, and a refused ring array lets the attach succeed. The
      // bound of 1000 only keeps the search finite.
      for (int n = 0; n < 1000 && !failed; ++n) {
        failed = AttachRefusing(n) == Attach(0, "iTSCEvent_Initialize_C FAILED!\n");
        // An attempt that did not fail as wanted may have left engines published, which must go
        // before the next attach.
        if (!failed) ProcessDetach();
      }
      ASSERT_TRUE(failed);
    } else if (state == "after detach") {
      ASSERT_EQ(AttachRefusing(-1).first, 1);
      ProcessDetach();
    } else if (state == "after process-end detach") {
      ASSERT_EQ(AttachRefusing(-1).first, 1);
      // Saved before the detach, which clears the pointers without freeing the engines; TearDown
      // could not find them otherwise.
      left_ = {gTimingEngine.load(), gLogEngine.load()};
      ProcessDetach(true);
    }
    gBlockingCalls = 0;
    // Installed last, so waits made by the attach or detach above are not counted against an
    // export.
    gWaitServices = WaitServices{CountSleep, CountWait, CountReset};
  }
  using Attach = std::pair<int, std::string>;
  // Attaches with the n-th allocation from now refused (-1: none); the result and the output.
  static Attach AttachRefusing(int n) {
    ::testing::internal::CaptureStdout();
    platform::FailAllocationAfter(n);
    const int result = ProcessAttach();
    // A refusal not reached during the attach would otherwise strike later: with n = 9 and an
    // attach of 5 allocations, it would still be pending.
    platform::FailAllocationAfter(-1);
    return {result, ::testing::internal::GetCapturedStdout()};
  }
  void TearDown() override {
    // The real services come back first, so that the engines are destroyed with them in place.
    gWaitServices = kPlatformWaitServices;
    if (left_.engine) left_.engine->Destroy(1);
    if (left_.log) left_.log->Destroy(1);
  }
  // The engines a process-end detach left alive; both are null in the other states, and TearDown
  // then has nothing to destroy.
  struct Left {
    QpcTimingEngine* engine;
    PerCpuLogEngine* log;
  } left_{};
};

TEST_P(NoEngine, EveryExportReturnsItsNoEngineResultAtOnce) {
  ASSERT_EQ(gTimingEngine.load(), nullptr);
  for (const Export& e : EveryExport()) {
    EXPECT_TRUE(e.behavesAsDocumented()) << e.name;
    EXPECT_EQ(gBlockingCalls, 0) << e.name << " slept or waited";
    // Starts again from zero, so that one export's wait is not reported against those after it.
    gBlockingCalls = 0;
  }
}

INSTANTIATE_TEST_SUITE_P(States, NoEngine,
                         ::testing::Values("before start-up", "log engine refused", "timing engine refused",
                                           "after detach", "after process-end detach"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           // gtest allows only letters, digits and underscores in a test name, so
                           // "after process-end detach" becomes "after_process_end_detach".
                           std::string name = param.param;
                           for (char& c : name) {
                             // The cast matters because isalnum is undefined for a negative char.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// A waiter that queued a global expiry while the engine was there is ordered
// by the expiry's own words once the engine is gone (cleared at process end).
TEST(NoEngineQueue, GlobalExpiryIsOrderedByItsWordsWithoutAnEngine) {
  ProcessDetach();
  EventNode nodes[2]{};
  OpenEventQueue(nodes, 2);
  EventNode& later = *AcquireEventNode();
  EventNode& global = *AcquireEventNode();
  // Set before the insert, which has to know that the expiry is a global one when it places the
  // node.
  global.isGlobal = 1;
  const Time64 laterExpiry = MakeTime64(900);
  InsertEventNode(&later, &laterExpiry, nullptr, nullptr);
  const Time64 globalExpiry = MakeTime64(100);
  // Inserted second but due first, 100 against 900, so it must end up at the head with the other
  // node behind it.
  InsertEventNode(&global, &globalExpiry, nullptr, nullptr);
  EXPECT_EQ(gEventQueue.load(), &global);
  EXPECT_EQ(global.next, &later);
  {
    // The closing call needs the queue's lock held; the block releases it before the stores below.
    EventQueueGuard lock;
    CloseEventQueueLocked();
  }
  // The nodes are local to this test, so the head must not keep pointing at them, and the next
  // expiry goes back to never for the tests that follow.
  gEventQueue.store(nullptr);
  gNextExpiry.store(ToU64(kTimeNever));
}

}  // namespace
}  // namespace quvane
