// A thread's write record on Windows goes back at the end of the thread, not
// of a fiber: a fiber deleted from another thread while its thread lives
// leaves the thread its record, and the thread's end gives it back.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "log/write_records.h"
#include "log_test_support.h"

namespace quvane::testing {
namespace {

using ThreadEndWin32Test = LogTest;

struct FiberRun {
  PerCpuLogEngine* engine;
  void* threadFiber;
  WriteRecord* record;
};

void WINAPI WriteInFiber(void* argument) {
  auto* run = static_cast<FiberRun*>(argument);
  run->engine->LogNow(2);
  run->record = TakenWriteRecord();
  SwitchToFiber(run->threadFiber);
}

WriteRecord* FirstRecordOfANewThread(PerCpuLogEngine* e) {
  WriteRecord* record = nullptr;
  std::thread([e, &record] {
    e->LogNow(3);
    record = TakenWriteRecord();
  }).join();
  return record;
}

TEST_F(ThreadEndWin32Test, AFiberDeletedElsewhereLeavesItsThreadTheRecord) {
  PerCpuLogEngine* e = MakeEngine(1, 64);
  e->SetEnabled(1);
  e->LogNow(1);
  FiberRun run{e, nullptr, nullptr};
  std::atomic<void*> fiber{nullptr};
  std::atomic<bool> deleted{false}, end{false};
  WriteRecord* recordAfterDelete = nullptr;
  std::thread owner([&] {
    run.threadFiber = ConvertThreadToFiber(nullptr);
    void* writer = CreateFiber(0, WriteInFiber, &run);
    SwitchToFiber(writer);
    fiber.store(writer);
    while (!deleted.load()) std::this_thread::yield();
    recordAfterDelete = TakenWriteRecord();
    while (!end.load()) std::this_thread::yield();
    ConvertFiberToThread();
  });
  while (!fiber.load()) std::this_thread::yield();
  DeleteFiber(fiber.load());
  deleted.store(true);
  ASSERT_NE(run.record, nullptr);
  EXPECT_NE(FirstRecordOfANewThread(e), run.record) << "a record given back while its thread lives";
  end.store(true);
  owner.join();
  EXPECT_EQ(recordAfterDelete, run.record);
  EXPECT_EQ(FirstRecordOfANewThread(e), run.record) << "the thread's end gives its record back";
}

}  // namespace
}  // namespace quvane::testing
