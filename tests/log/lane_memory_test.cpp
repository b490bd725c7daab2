// The memory of ring 0's lanes: many writer threads at a large ring size stay
// within the stated bound, and a lane that cannot get its memory counts its
// writes as lost. Each scenario runs in a fresh process, whose resident
// memory and address space are its own.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "log/per_cpu_log_engine.h"
#include "log_test_support.h"
#include "platform/allocation.h"
#include "support/resident_memory.h"

namespace quvane::testing {
namespace {

using LaneMemoryTest = LogTest;

// The bound, in entries of both banks: ring 0 and the lanes' growth together
// hold at most (max(N, 2) + 1) times the ring size per bank, and each lane
// starts on one page (256 entries) of its own in each bank.
uint64_t LaneMemoryBoundBytes(uint32_t processors, uint32_t size, uint32_t lanes) {
  const uint64_t perBank = (uint64_t{processors < 2 ? 2 : processors} + 1) * size + uint64_t{lanes} * 256;
  return 2 * perBank * sizeof(LogEntry);
}

// A scenario's result, on an engine over processors rings per bank that is
// destroyed after it.
int WithEngine(int32_t processors, int (*scenario)(PerCpuLogEngine*)) {
  PerCpuLogEngine* e = PerCpuLogEngine::Create(processors);
  if (!e) return 100;
  const int result = scenario(e);
  e->Destroy(1);
  return result;
}

// A sanitizer's runtime maps shadow memory as it goes, which makes resident
// memory not the log's alone, and needs address space of its own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerRuntimeHoldsMemory = true;
#else
constexpr bool kSanitizerRuntimeHoldsMemory = false;
#endif

constexpr uint32_t kWriters = 64;
constexpr uint32_t kProcessors = 4;
constexpr uint32_t kSize = 1u << 16;

// Each writer fills a ring's worth; the stamps interleave the threads, so the
// read's newest kSize entries come from every one of them, kSize / kWriters
// each.
int ManyWritersAtALargeSize(PerCpuLogEngine* e) {
  if (e->Resize(kSize) != kSize) return 2;
  e->SetEnabled(1);
  std::atomic<uint32_t> started{0}, done{0};
  std::atomic<bool> go{false}, release{false};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kWriters; ++t) {
    threads.emplace_back([&, t] {
      const auto write = [e, t](uint32_t i) {
        const uint64_t stamp = uint64_t{i} * kWriters + t;
        const Time64 time{static_cast<uint32_t>(stamp), static_cast<uint32_t>(stamp >> 32)};
        e->LogWithData(&time, i, t);
      };
      // The first write, which takes the lane, before the baseline: what the
      // thread itself costs (its stack, a sanitizer's frames) is not counted.
      write(0);
      started.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      for (uint32_t i = 1; i < kSize; ++i) write(i);
      done.fetch_add(1);
      while (!release.load()) std::this_thread::yield();
    });
  }
  while (started.load() != kWriters) std::this_thread::yield();
  const uint64_t before = ResidentBytes();
  go.store(true);
  while (done.load() != kWriters) std::this_thread::yield();
  const uint64_t grown = ResidentBytes() - before;
  release.store(true);
  for (std::thread& th : threads) th.join();
  const uint64_t bound = LaneMemoryBoundBytes(kProcessors, kSize, kWriters);
  std::fprintf(stderr, "resident growth %.1f MB, bound %.1f MB; lane growths refused %u\n", grown / 1e6,
               bound / 1e6, e->LaneGrowthsRefused());
  if (!kSanitizerRuntimeHoldsMemory && grown > bound + (uint64_t{4} << 20)) return 3;
  // Each lane's share of the pool holds its part of the newest kSize
  // entries, so the read returns them all, as one shared ring would.
  const std::vector<Entry> got = ReadAll(e, kSize + 10);
  if (got.size() != kSize) return 4;
  for (uint32_t k = 0; k < kSize; ++k) {
    if (got[k].time != uint64_t{kSize} * (kWriters - 1) + k) return 5;
  }
  return 0;
}

TEST_F(LaneMemoryTest, SixtyFourWritersAtALargeSizeStayWithinTheBound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(WithEngine(kProcessors, ManyWritersAtALargeSize)), ::testing::ExitedWithCode(0),
              "resident growth");
}


uint64_t AddressSpaceBytes() {
  unsigned long long size = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  const int read = std::fscanf(f, "%llu", &size);
  std::fclose(f);
  return read == 1 ? size * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Ring 0 is sized before the limit; a second thread's lane, asked for after
// it, cannot be mapped: its every write is counted as lost, none lands in a
// ring smaller than the size Resize reported.
constexpr uint32_t kLimitedWrites = 1000;

int LaneRefusedByTheAddressSpaceLimit(PerCpuLogEngine* e) {
  if (e->Resize(1u << 20) != 1u << 20) return 2;
  e->SetEnabled(1);
  e->LogNow(1);
  std::atomic<bool> go{false};
  std::thread writer([e, &go] {
    while (!go.load()) std::this_thread::yield();
    for (uint32_t i = 0; i < kLimitedWrites; ++i) e->LogNow(0x100u + i);
  });
  const rlimit limit{AddressSpaceBytes() + (uint64_t{8} << 20), RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return 3;
  go.store(true);
  writer.join();
  std::fprintf(stderr, "writes lost without a lane %u\n", e->EntriesLostWithoutLane());
  if (e->EntriesLostWithoutLane() != kLimitedWrites) return 4;
  const std::vector<Entry> got = ReadAll(e, 16);
  return got.size() == 1 && got[0].code == 1 ? 0 : 5;
}

TEST_F(LaneMemoryTest, ALaneRefusedByAnAddressSpaceLimitCountsItsWritesLost) {
  if (kSanitizerRuntimeHoldsMemory) GTEST_SKIP() << "the sanitizer's shadow memory needs address space";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(WithEngine(1, LaneRefusedByTheAddressSpaceLimit)), ::testing::ExitedWithCode(0),
              "writes lost");
}

// A size whose two rings the machine could hold, but not with the lanes'
// worst case beside them (ring 0 and the lanes' growth take three ring sizes
// per bank over one processor): refused, so the rings fall back to their
// inline entries and Resize says so.
TEST_F(LaneMemoryTest, ASizeTheLanesWorstCaseCannotHaveIsRefused) {
  const uint64_t entries = platform::PhysicalMemoryBytes() / (4 * sizeof(LogEntry));
  if (entries == 0 || entries > 0xFFFFFFFEu) GTEST_SKIP() << "no physical memory figure in range";
  PerCpuLogEngine* e = MakeEngine(1, 16);
  EXPECT_EQ(e->Resize(static_cast<uint32_t>(entries)), kInlineCapacity);
  EXPECT_TRUE(e->Ring(0).OnInlineStorage());
}

}  // namespace
}  // namespace quvane::testing
