// Writes from a signal handler at the moments its thread is taking storage or
// giving it back: inside the thread's own malloc, inside the write that takes
// the thread's record and lane (its first, its first after a Clear), and in
// the middle of the thread's end. Each run is a fresh process that an alarm
// ends, so a write that deadlocks or a read that waits for ever fails the run.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

#include "log/per_cpu_log_engine.h"
#include "log/write_records.h"
#include "log_test_support.h"
#include "platform/allocation.h"
#include "platform/thread_word.h"

namespace quvane::testing {
namespace {

using LogSignalTest = LogTest;

constexpr int kRuns = 20;
constexpr unsigned kRunTimeoutSeconds = 10;
constexpr uint32_t kHandlerCode = 0x51C0000u;

PerCpuLogEngine* gEngine = nullptr;
std::atomic<uint32_t> gHandlerWrites{0};
std::atomic<bool> gInHandler{false};
std::atomic<uint32_t> gAllocationsInHandler{0};
std::atomic<WriteRecord*> gHandlerRecord{nullptr};

void WriteFromHandler(int) {
  const int savedErrno = errno;
  gInHandler.store(true);
  gEngine->LogNowData0(kHandlerCode);
  gHandlerRecord.store(TakenWriteRecord());
  gInHandler.store(false);
  gHandlerWrites.fetch_add(1);
  errno = savedErrno;
}

PerCpuLogEngine* EngineWithHandler(uint32_t size) {
  PerCpuLogEngine* e = PerCpuLogEngine::Create(1);
  if (!e || e->Resize(size) != size) std::exit(90);
  e->SetEnabled(1);
  gEngine = e;
  struct sigaction action = {};
  action.sa_handler = WriteFromHandler;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGUSR1, &action, nullptr) != 0) std::exit(91);
  return e;
}

// Runs body in a fresh process (a re-executed death-test child, which may
// start threads under every sanitizer) that an alarm ends after the time-out.
template <typename Body>
void ExpectEveryRunEndsInTime(Body body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int run = 0; run < kRuns; ++run) {
    EXPECT_EXIT(
        {
          alarm(kRunTimeoutSeconds);
          const int result = body();
          gEngine->Destroy(1);
          std::exit(result);
        },
        ::testing::ExitedWithCode(0), "")
        << "run " << run;
  }
}

bool Holds(const std::vector<Entry>& entries, uint32_t code) {
  for (const Entry& entry : entries) {
    if (entry.code == code) return true;
  }
  return false;
}

// A thread that spends its time in malloc and free of blocks past the
// allocator's per-thread cache (so under its arena's lock) is signalled after
// each Clear; the handler's write is the thread's first since the Clear, so
// it takes the thread's lane. It must not wait for the lock it interrupted.
int SignalsIntoMalloc() {
  PerCpuLogEngine* e = EngineWithHandler(256);
  std::atomic<bool> stop{false};
  std::thread worker([&stop] {
    for (uint32_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
      auto* block = static_cast<volatile char*>(std::malloc(4096 + (i % 8) * 1024));
      block[0] = 1;
      std::free(const_cast<char*>(block));
    }
  });
  for (uint32_t k = 1; k <= 100; ++k) {
    e->Clear();
    e->SetEnabled(1);
    pthread_kill(worker.native_handle(), SIGUSR1);
    while (gHandlerWrites.load() != k) std::this_thread::yield();
  }
  stop.store(true);
  worker.join();
  return Holds(ReadAll(e, 16), kHandlerCode) ? 0 : 1;
}

TEST_F(LogSignalTest, AHandlerThatInterruptedMallocWritesWithoutWaiting) {
  ExpectEveryRunEndsInTime(SignalsIntoMalloc);
}

// The seam: the next allocation of the library on the thread that armed it
// raises the signal there, inside the write that is taking storage; an
// allocation made inside the handler is counted.
std::atomic<bool> gSignalAtNextAllocation{false};

void SignalAtArmedAllocation() {
  if (gInHandler.load()) {
    gAllocationsInHandler.fetch_add(1);
    return;
  }
  if (gSignalAtNextAllocation.exchange(false)) pthread_kill(pthread_self(), SIGUSR1);
}

// What a run checks once the interrupted write is over: the handler ran and
// allocated nothing, its write was kept or counted as dropped, the thread has
// one lane (the main thread's is ring 0, the writer's lane 1), the outer
// write's entry is there, and Clear (which waits for marked writes) returns.
int CheckInterruptedStorageWrite(PerCpuLogEngine* e, uint32_t outerCode) {
  platform::ObserveAllocations(nullptr);
  if (gHandlerWrites.load() != 1) return 10;
  if (gAllocationsInHandler.load() != 0) return 11;
  if (e->LaneCount() != 2) return 12;
  const std::vector<Entry> got = ReadAll(e, 64);
  if (!Holds(got, outerCode)) return 13;
  if (Holds(got, kHandlerCode) == (e->NestedWritesDropped() == 1)) return 14;
  e->Clear();
  return 0;
}

int SignalInAThreadsFirstWrite() {
  PerCpuLogEngine* e = EngineWithHandler(64);
  e->LogNow(1);
  platform::ObserveAllocations(SignalAtArmedAllocation);
  std::thread writer([e] {
    gSignalAtNextAllocation.store(true);
    e->LogNow(2);
  });
  writer.join();
  return CheckInterruptedStorageWrite(e, 2);
}

int SignalInAThreadsFirstWriteAfterClear() {
  PerCpuLogEngine* e = EngineWithHandler(64);
  e->LogNow(1);
  std::atomic<int> phase{0};
  std::thread writer([e, &phase] {
    e->LogNow(2);
    phase.store(1);
    while (phase.load() != 2) std::this_thread::yield();
    gSignalAtNextAllocation.store(true);
    e->LogNow(3);
  });
  while (phase.load() != 1) std::this_thread::yield();
  e->Clear();
  e->SetEnabled(1);
  platform::ObserveAllocations(SignalAtArmedAllocation);
  phase.store(2);
  writer.join();
  return CheckInterruptedStorageWrite(e, 3);
}

TEST_F(LogSignalTest, AHandlerInsideAThreadsFirstWriteTakesNoStorage) {
  ExpectEveryRunEndsInTime(SignalInAThreadsFirstWrite);
}

TEST_F(LogSignalTest, AHandlerInsideAThreadsFirstWriteAfterClearTakesNoStorage) {
  ExpectEveryRunEndsInTime(SignalInAThreadsFirstWriteAfterClear);
}

// A handler's write that finds its thread inside the taking of its record
// (the thread word says so) takes no record of its own: it is dropped and
// counted, and the thread's next write outside takes one as usual.
TEST_F(LogSignalTest, AWriteInsideItsThreadsRecordTakingIsDroppedAndCounted) {
  PerCpuLogEngine* e = MakeEngine(1, 64);
  e->SetEnabled(1);
  std::thread([e] {
    platform::SetThreadWord(gWriteRecordTag.load());
    ASSERT_TRUE(TakingWriteRecord());
    e->LogNow(5);
    EXPECT_EQ(e->NestedWritesDropped(), 1u);
    EXPECT_TRUE(TakingWriteRecord());
    platform::SetThreadWord(0);
    e->LogNow(6);
    EXPECT_NE(TakenWriteRecord(), nullptr);
  }).join();
  const std::vector<Entry> got = ReadAll(e, 16);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, 6u);
}

// A thread ends; in the middle of its record's give-back another thread takes
// its first record and stays inside a write, and a signal handler writes on
// the ending thread. The two must not share a record (and with it a mark):
// the handler's write takes one of its own, every entry is kept, and Clear,
// which waits for marked writes, returns.
std::atomic<WriteRecord*> gOtherThreadRecord{nullptr};
std::atomic<int> gOtherThreadPhase{0};
std::thread gOtherThread;

void StartAnotherWriterAndSignal() {
  ObserveThreadEnd(nullptr);
  gOtherThread = std::thread([] {
    gEngine->LogNow(0xB0000u);
    gOtherThreadRecord.store(TakenWriteRecord());
    gOtherThreadPhase.store(1);
    while (gOtherThreadPhase.load() != 2) std::this_thread::yield();
  });
  while (gOtherThreadPhase.load() != 1) std::this_thread::yield();
  pthread_kill(pthread_self(), SIGUSR1);
}

int SignalInAThreadsEnd() {
  PerCpuLogEngine* e = EngineWithHandler(64);
  e->LogNow(0xA0000u);
  std::thread ending([e] {
    e->LogNow(0xA0001u);
    ObserveThreadEnd(StartAnotherWriterAndSignal);
  });
  ending.join();
  gOtherThreadPhase.store(2);
  gOtherThread.join();
  if (gHandlerWrites.load() != 1) return 20;
  if (gHandlerRecord.load() == gOtherThreadRecord.load()) return 21;
  const std::vector<Entry> got = ReadAll(e, 64);
  if (!Holds(got, 0xA0000u) || !Holds(got, 0xA0001u) || !Holds(got, 0xB0000u) || !Holds(got, kHandlerCode)) return 22;
  e->Clear();
  return 0;
}

TEST_F(LogSignalTest, AHandlerInTheGapOfItsThreadsEndSharesNoRecord) {
  ExpectEveryRunEndsInTime(SignalInAThreadsEnd);
}

}  // namespace
}  // namespace quvane::testing
