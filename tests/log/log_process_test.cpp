// The log in the life of a process: a fork taken while threads write, and the
// memory that a large configured ring size costs. Each scenario runs in a
// process of its own, watched with a time-out.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "log/per_cpu_log_engine.h"
#include "log/write_records.h"
#include "log_test_support.h"
#include "support/forked_child.h"
#include "support/resident_memory.h"

namespace quvane::testing {
namespace {

using LogProcessTest = LogTest;

// The child of a fork has only the forking thread; the marks of the others'
// writes in progress came with it. It logs, reads, clears and logs again at
// once, and finds the parent's entries among what it reads.
int LogInForkedChild(PerCpuLogEngine* e) {
  const Time64 latest{0xFFFFFFF0u, 0x7FFFFFFFu};
  e->LogWithData(&latest, 7, 0xC0DE0000u);
  const std::vector<Entry> got = ReadAll(e, 4096);
  if (got.size() < 2 || got.back().code != 0xC0DE0000u || got.back().data != 7) return 1;
  e->Clear();
  e->SetEnabled(1);
  e->LogNow(0xBEEF0000u);
  const std::vector<Entry> after = ReadAll(e, 16);
  return after.size() == 1 && after[0].code == 0xBEEF0000u ? 0 : 2;
}

TEST_F(LogProcessTest, ForkedChildLogsAndReadsWhileParentThreadsWrote) {
  PerCpuLogEngine* e = MakeEngine(2, 4096);
  e->SetEnabled(1);
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (uint32_t t = 0; t < 8; ++t) {
    writers.emplace_back([e, t, &stop] {
      for (uint32_t i = 0; !stop.load(std::memory_order_relaxed); ++i) e->LogNowData0(t << 24 | (i & 0xFFFFFF));
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (int c = 0; c < 20; ++c) {
    EXPECT_EQ(RunInForkedChild([e] { return LogInForkedChild(e); }, std::chrono::seconds(20)), 0) << "child " << c;
  }
  stop.store(true);
  for (std::thread& th : writers) th.join();
}

// Refuses membarrier to the calling thread and the threads it starts from
// here on, as a seccomp policy can: every form of the barrier fails.
bool RefuseMembarrier() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_membarrier, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// With the barrier refused, no write can be known to have ended: a Resize
// beside a write in progress turns logging off and keeps every ring's
// storage and entries, and returns the size in place, without waiting.
int ResizeWithTheBarrierRefused(PerCpuLogEngine* e) {
  if (!RefuseMembarrier()) return 10;
  HeldWrite write;
  const uint32_t reached = e->Resize(32);
  const bool kept = reached == 16 && e->LogSize() == 16 && e->Ring(0).capacity.load() == 16 && e->Enabled() == 0;
  write.Release();
  if (!kept) return 1;
  return ReadAll(e, 16).size() == 3 ? 0 : 2;
}

TEST_F(LogProcessTest, AFailedBarrierKeepsEveryStorageAWriteMayUse) {
  if (!gWaitersUseProcessBarrier) GTEST_SKIP() << "writes fence themselves here: no barrier to fail";
  PerCpuLogEngine* e = MakeEngine(1, 16);
  e->SetEnabled(1);
  for (uint32_t i = 0; i < 3; ++i) e->LogNow(i);
  EXPECT_EQ(RunInForkedChild([e] { return ResizeWithTheBarrierRefused(e); }), 0);
}

// A write from a signal handler that interrupts one of this thread's own
// writes is dropped and counted, one between them is stored: every entry comes
// back whole (its datum is its code's complement), and no write is left
// marked, so Clear returns.
PerCpuLogEngine* gSignalLog = nullptr;
std::atomic<uint32_t> gHandlerWrites{0};

void WriteFromHandler(int) {
  const int savedErrno = errno;
  const uint32_t code = 0x80000000u | (gHandlerWrites.fetch_add(1) & 0x7FFF00FFu);
  const Time64 time{code, 1};
  gSignalLog->LogWithData(&time, ~code, code);
  errno = savedErrno;
}

TEST_F(LogProcessTest, WritesInASignalHandlerNeverMixWithTheWriteTheyInterrupt) {
  PerCpuLogEngine* e = MakeEngine(1, 1u << 20);
  e->SetEnabled(1);
  gSignalLog = e;
  struct sigaction action = {};
  action.sa_handler = WriteFromHandler;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
  // The thread's first write (which takes its record and lane) comes before
  // any signal: only that one allocates.
  std::atomic<bool> stop{false}, started{false};
  std::thread writer([e, &stop, &started] {
    for (uint32_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
      const uint32_t code = i & 0x7FFF00FFu;
      const Time64 time{i, 0};
      e->LogWithData(&time, ~code, code);
      started.store(true, std::memory_order_relaxed);
      // Time between writes, so that signals land both inside and outside them.
      for (uint32_t spin = 0; spin < 64; ++spin) stop.load(std::memory_order_relaxed);
    }
  });
  while (!started.load()) std::this_thread::yield();
  const pthread_t target = writer.native_handle();
  for (int k = 0; k < 20000; ++k) pthread_kill(target, SIGUSR1);
  while (gHandlerWrites.load() < 1000) pthread_kill(target, SIGUSR1);
  stop.store(true);
  writer.join();
  signal(SIGUSR1, SIG_DFL);
  const std::vector<Entry> got = ReadAll(e, 1u << 20);
  ASSERT_FALSE(got.empty());
  uint32_t fromHandler = 0;
  for (const Entry& entry : got) {
    ASSERT_EQ(entry.data, ~entry.code) << "a mixed entry";
    fromHandler += entry.code >> 31;
  }
  EXPECT_GT(fromHandler, 0u);
  EXPECT_GT(e->NestedWritesDropped(), 0u);
  EXPECT_LE(fromHandler + e->NestedWritesDropped(), gHandlerWrites.load());
  e->Clear();
}

// A configuration file naming size, through ZX_RT_INI.
class ConfiguredSize {
 public:
  explicit ConfiguredSize(const std::string& size) {
    std::FILE* f = std::fopen(path_.c_str(), "w");
    if (f) {
      std::fprintf(f, "[SystemSettings]\nTimingEngineLogSize=%s\n", size.c_str());
      std::fclose(f);
    }
    setenv("ZX_RT_INI", path_.c_str(), 1);
  }
  ~ConfiguredSize() {
    unsetenv("ZX_RT_INI");
    std::remove(path_.c_str());
  }

 private:
  std::string path_ = ::testing::TempDir() + "quvane_log_size_" + std::to_string(getpid()) + ".ini";
};

// Run in a fresh process, so that the figure is this engine's alone: an
// engine of 1,000,000 entries per ring over every processor, with a few
// thousand entries written, stays within a loose bound of resident memory.
void MeasureLargeEngine() {
  const uint64_t before = ResidentBytes();
  PerCpuLogEngine* e = PerCpuLogEngine::Create();
  if (!e || e->LogSize() != 1000000) std::exit(2);
  e->SetEnabled(1);
  for (uint32_t i = 0; i < 5000; ++i) e->LogNow(i);
  const uint64_t grown = ResidentBytes() - before;
  std::fprintf(stderr, "resident growth %.1f MB over %u rings of 1,000,000 entries\n", grown / 1e6,
               2 * e->ProcessorCount());
  std::exit(grown < (uint64_t{64} << 20) ? 0 : 1);
}

TEST_F(LogProcessTest, LargeRingsCostOnlyTheEntriesWritten) {
  ConfiguredSize size("1000000");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(MeasureLargeEngine(), ::testing::ExitedWithCode(0), "resident growth");
}

// 4,294,967,295 entries per ring is more than any machine holds: the engine
// is created all the same, its rings on their 10 inline entries, and it
// keeps the size it could not have for the module's notice.
TEST_F(LogProcessTest, SizeTheMachineCannotHoldFallsBackToTenEntries) {
  ConfiguredSize size("4294967295");
  PerCpuLogEngine* e = PerCpuLogEngine::Create(2);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->LogSize(), 10u);
  EXPECT_EQ(e->ConfiguredSizeRefused(), 4294967295u);
  for (uint32_t r = 0; r < 4; ++r) EXPECT_EQ(e->Ring(r).capacity.load(), 10u) << r;
  e->Clear();
  EXPECT_EQ(e->LogSize(), 10u);
  e->Destroy(1);
}

}  // namespace
}  // namespace quvane::testing
