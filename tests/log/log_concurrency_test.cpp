#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "log/per_cpu_log_engine.h"
#include "log/write_records.h"
#include "log_test_support.h"
#include "platform/allocation.h"

namespace quvane::testing {
namespace {

using LogConcurrencyTest = LogTest;

constexpr uint32_t kThreads = 8;
constexpr uint32_t kWritesPerThread = 50000;

// Code and data name the thread and its write, so a mixed entry is visible.
uint32_t CodeOf(uint32_t thread, uint32_t i) { return (thread << 24) | (i & 0xFF) | ((i >> 8) << 16); }
uint32_t DataOf(uint32_t thread, uint32_t i) { return ~((thread << 20) | i); }

// The writers all live until all have written, so none takes over the
// record (and with it the sub-ring) of one that ended.
void WriteAll(LogEngine* e) {
  std::vector<std::thread> threads;
  std::atomic<uint32_t> done{0};
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([e, t, &done] {
      for (uint32_t i = 0; i < kWritesPerThread; ++i) {
        const Time64 time{t * kWritesPerThread + i, t};
        e->LogWithData(&time, DataOf(t, i), CodeOf(t, i));
      }
      done.fetch_add(1);
      while (done.load() != kThreads) std::this_thread::yield();
    });
  }
  for (std::thread& th : threads) th.join();
}

// Undoes CodeOf and checks that the entry is whole; returns the write's number.
uint32_t WriteNumber(const Entry& entry) {
  const uint32_t thread = entry.code >> 24;
  const uint32_t i = (entry.code & 0xFF) | (((entry.code >> 16) & 0xFF) << 8);
  EXPECT_LT(thread, kThreads);
  EXPECT_EQ(entry.data, DataOf(thread, i));
  EXPECT_EQ(entry.time, (uint64_t{thread} << 32) | (thread * kWritesPerThread + i));
  return thread * kWritesPerThread + i;
}

TEST_F(LogConcurrencyTest, EightWritersLoseNothingInALargeRing) {
  PerCpuLogEngine* e = MakeEngine(2, kThreads * kWritesPerThread);
  e->SetEnabled(1);
  WriteAll(e);
  const std::vector<Entry> got = ReadAll(e, kThreads * kWritesPerThread + 10);
  ASSERT_EQ(got.size(), kThreads * kWritesPerThread);
  std::vector<uint8_t> seen(kThreads * kWritesPerThread, 0);
  for (const Entry& entry : got) seen[WriteNumber(entry)] += 1;
  for (uint32_t n = 0; n < seen.size(); ++n) ASSERT_EQ(seen[n], 1) << "write " << n;
}

// Each writer has its own sub-ring of ring 0, so every one wraps many times;
// the read keeps ring 0's capacity newest by time: thread 7's last writes
// (its stamps carry the thread in the high word).
TEST_F(LogConcurrencyTest, EightWritersIntoAWrappingRingKeepTheNewest) {
  constexpr uint32_t kCapacity = 64;
  PerCpuLogEngine* e = MakeEngine(2, kCapacity);
  e->SetEnabled(1);
  WriteAll(e);
  EXPECT_GE(e->LaneCount(), kThreads);
  const std::vector<Entry> got = ReadAll(e, 1000);
  ASSERT_EQ(got.size(), kCapacity);
  for (uint32_t k = 0; k < kCapacity; ++k) {
    EXPECT_EQ(WriteNumber(got[k]), kThreads * kWritesPerThread - kCapacity + k) << "element " << k;
  }
}

// A thread that ends leaves its sub-ring, entries and all, to the next thread
// that takes its record: threads one after another share one lane, and every
// entry they wrote stays readable.
TEST_F(LogConcurrencyTest, AThreadsSubRingPassesToTheNextThreadAtItsEnd) {
  PerCpuLogEngine* e = MakeEngine(1, 64);
  e->SetEnabled(1);
  std::vector<CpuLog*> lanes;
  for (uint32_t t = 0; t < 5; ++t) {
    std::thread writer([e, t, &lanes] {
      for (uint32_t i = 0; i < 3; ++i) {
        const Time64 time{10 * t + i, 0};
        e->Log(&time, t << 16 | i);
      }
      lanes.push_back(e->ThreadRing(0));
    });
    writer.join();
  }
  for (CpuLog* lane : lanes) EXPECT_EQ(lane, lanes[0]);
  const std::vector<Entry> got = ReadAll(e, 64);
  ASSERT_EQ(got.size(), 15u);
  for (uint32_t k = 0; k < 15; ++k) EXPECT_EQ(got[k].code, (k / 3) << 16 | (k % 3));
}

// More writer threads alive at once than there are lanes: a thread past them
// has its writes dropped and counted, and every other thread's entry is kept.
// After they end, the next thread's writes are kept again.
TEST_F(LogConcurrencyTest, WritersPastTheLanesAreCountedAndTheRestKept) {
  constexpr uint32_t kWriters = kMaxWriterLanes + 40;
  PerCpuLogEngine* e = MakeEngine(1, 2 * kWriters);
  e->SetEnabled(1);
  std::atomic<uint32_t> written{0}, withoutLane{0};
  std::atomic<bool> release{false};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kWriters; ++t) {
    threads.emplace_back([&, t] {
      const Time64 time{t, 0};
      e->LogWithData(&time, t, t << 16);
      if (ThreadWriteRecord()->index >= kMaxWriterLanes) withoutLane.fetch_add(1);
      written.fetch_add(1);
      while (!release.load()) std::this_thread::yield();
    });
  }
  while (written.load() != kWriters) std::this_thread::yield();
  release.store(true);
  for (std::thread& th : threads) th.join();
  ASSERT_GT(withoutLane.load(), 0u);
  EXPECT_EQ(e->EntriesLostWithoutLane(), withoutLane.load());
  EXPECT_LE(e->LaneCount(), kMaxWriterLanes);
  const std::vector<Entry> got = ReadAll(e, 2 * kWriters);
  ASSERT_EQ(got.size(), kWriters - withoutLane.load());
  for (size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].code >> 16, got[k].data);
    EXPECT_EQ(got[k].time, got[k].data);
  }
  for (size_t k = 1; k < got.size(); ++k) EXPECT_LT(got[k - 1].data, got[k].data);

  // Once they have ended, a new thread takes a record that has a lane.
  std::thread([e] {
    const Time64 time{2 * kWriters, 0};
    e->LogWithData(&time, 1, 0xABCD0000u);
  }).join();
  EXPECT_EQ(e->EntriesLostWithoutLane(), withoutLane.load());
  const std::vector<Entry> last = ReadAll(e, 1);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].code, 0xABCD0000u);
}

// A monitor polls the merged read while 8 threads each log a sequence, into
// rings that hold everything written: every entry reaches some read, each read
// ascends, and each thread's entries come in the order it wrote them, those
// written while a read merged included.
TEST_F(LogConcurrencyTest, APollingReaderLosesNoEntryWrittenDuringItsReads) {
  constexpr uint32_t kWrites = 20000;
  constexpr uint32_t kRoom = kThreads * kWrites;
  PerCpuLogEngine* e = MakeEngine(2, kRoom);
  e->SetEnabled(1);
  std::atomic<uint64_t> clock{1};
  std::atomic<uint32_t> running{kThreads};
  std::vector<std::thread> writers;
  for (uint32_t t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (uint32_t i = 0; i < kWrites; ++i) {
        const uint64_t now = clock.fetch_add(1);
        const Time64 time{static_cast<uint32_t>(now), static_cast<uint32_t>(now >> 32)};
        e->LogWithData(&time, i, t << 24);
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(2);
        while (std::chrono::steady_clock::now() < until) {
        }
      }
      running.fetch_sub(1);
    });
  }
  std::vector<uint32_t> lo(kRoom), hi(kRoom), codes(kRoom), data(kRoom);
  std::vector<uint8_t> seen(kRoom, 0);
  uint32_t reads = 0;
  bool ascending = true, lastRead = false;
  while (!lastRead) {
    lastRead = running.load() == 0;
    uint32_t count = kRoom;
    e->ReadMerged(&count, lo.data(), hi.data(), codes.data(), data.data(), nullptr);
    ++reads;
    for (uint32_t k = 0; k < count; ++k) {
      const uint64_t time = uint64_t{hi[k]} << 32 | lo[k];
      if (k > 0 && time <= (uint64_t{hi[k - 1]} << 32 | lo[k - 1])) ascending = false;
      const uint32_t thread = codes[k] >> 24;
      ASSERT_LT(thread, kThreads);
      ASSERT_LT(data[k], kWrites);
      seen[thread * kWrites + data[k]] = 1;
    }
  }
  for (std::thread& th : writers) th.join();
  EXPECT_TRUE(ascending);
  EXPECT_GT(reads, 2u);
  uint32_t missing = 0;
  for (uint8_t s : seen) missing += s == 0 ? 1 : 0;
  EXPECT_EQ(missing, 0u) << "of " << kRoom << " entries, in " << reads << " reads";
}

// Writers keep writing while another thread resizes between two sizes; the
// sanitizers see any store into released storage.
TEST_F(LogConcurrencyTest, ResizeUnderLoadNeverReleasesStorageInUse) {
  PerCpuLogEngine* e = MakeEngine(2, 16);
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (uint32_t t = 0; t < 4; ++t) {
    writers.emplace_back([e, t, &stop] {
      for (uint32_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
        const Time64 time{i, t};
        e->LogWithData(&time, i, t);
        if ((i & 1023) == 0) e->SetEnabled(1);
      }
    });
  }
  for (int k = 0; k < 300; ++k) {
    e->Resize(k % 2 ? 16 : 300);
    e->SetEnabled(1);
    if (k % 10 == 0) e->Clear();
  }
  stop.store(true);
  for (std::thread& th : writers) th.join();
}

// A write that claimed its slot and then stalls (a preempted writer) holds
// Resize back: the storage it stores into is not released under it.
TEST_F(LogConcurrencyTest, ResizeWaitsForAWriteInProgress) {
  PerCpuLogEngine* e = MakeEngine(1, 16);
  HeldWrite write;
  std::atomic<bool> resized{false};
  std::thread resizer([e, &resized] {
    e->Resize(32);
    resized.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(resized.load());
  write.Release();
  resizer.join();
  EXPECT_TRUE(resized.load());
  EXPECT_EQ(e->Ring(0).capacity.load(), 32u);
}

// A thread's first write takes its lane with an allocation (the main thread
// has taken the first record, whose lane is ring 0 itself); the test holds
// the writer inside that allocation while another thread destroys the engine
// (keeping the object's own storage, so only the rings can be released under
// the write), then lets it go on. The write must store nothing into released
// rings, and the destruction must not wait for it for ever. Run in a fresh
// process, where no record is free for the writer to reuse.
std::atomic<int> gStalledWriterStage{0};
std::atomic<std::thread::id> gStalledWriter{};

void HoldTheWriterInItsAllocation() {
  if (std::this_thread::get_id() != gStalledWriter.load() || gStalledWriterStage.load() != 0) return;
  gStalledWriterStage.store(1);
  while (gStalledWriterStage.load() != 2) std::this_thread::yield();
}

void FirstWriteRacingDestroy() {
  PerCpuLogEngine* e = PerCpuLogEngine::Create(1);
  if (!e || e->Resize(16) != 16) std::exit(2);
  e->SetEnabled(1);
  e->LogNow(0);
  platform::ObserveAllocations(HoldTheWriterInItsAllocation);
  std::thread writer([e] {
    gStalledWriter.store(std::this_thread::get_id());
    e->LogNow(1);
  });
  while (gStalledWriterStage.load() != 1) std::this_thread::yield();
  std::atomic<bool> destroyed{false};
  std::thread destroyer([e, &destroyed] {
    e->Destroy(0);
    destroyed.store(true);
  });
  for (int ms = 0; ms < 200 && !destroyed.load(); ++ms) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  gStalledWriterStage.store(2);
  writer.join();
  destroyer.join();
  platform::ObserveAllocations(nullptr);
  platform::Release(e);
  std::exit(0);
}

TEST_F(LogConcurrencyTest, FirstWriteOfAThreadRacingDestroy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FirstWriteRacingDestroy(), ::testing::ExitedWithCode(0), "");
}

// One reader against writers: every entry it returns is whole or is still
// being stored; the read stays inside the rings and returns at most capacity.
TEST_F(LogConcurrencyTest, ReadsRunAgainstWriters) {
  constexpr uint32_t kCapacity = 128;
  PerCpuLogEngine* e = MakeEngine(2, kCapacity);
  e->SetEnabled(1);
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (uint32_t t = 0; t < 4; ++t) {
    writers.emplace_back([e, t, &stop] {
      for (uint32_t i = 0; !stop.load(std::memory_order_relaxed); ++i) e->LogNowData0(t);
    });
  }
  for (int k = 0; k < 2000; ++k) EXPECT_LE(ReadAll(e, 512).size(), kCapacity);
  stop.store(true);
  for (std::thread& th : writers) th.join();
}

// Writers lap small rings many times during each read, in both banks and
// late in the bank a read left: every entry a read returns is whole, the
// output ascends, and each thread's entries in it are its newest ones in the
// order written, with at most one missing among them (a write of the thread
// that was still storing in the spare bank when the read took it; a later
// read returns it). A read that found its oldest entries overwritten returns
// fewer instead.
TEST_F(LogConcurrencyTest, ReadsBesideWritersLappingTheRingsAreWholeAndInOrder) {
  constexpr uint32_t kCapacity = 64;
  constexpr uint32_t kWriters = 4;
  PerCpuLogEngine* e = MakeEngine(2, kCapacity);
  e->SetEnabled(1);
  std::atomic<uint64_t> clock{1};
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (uint32_t t = 0; t < kWriters; ++t) {
    writers.emplace_back([&, t] {
      for (uint32_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
        const uint64_t now = clock.fetch_add(1);
        const Time64 time{static_cast<uint32_t>(now), static_cast<uint32_t>(now >> 32)};
        e->LogWithData(&time, DataOf(t, i & 0xFFFF), CodeOf(t, i & 0xFFFF));
      }
    });
  }
  // Reads begin once the writers have lapped the rings: on a loaded machine
  // the reads could otherwise all end before any writer ran.
  while (clock.load() < 8 * kWriters * kCapacity) std::this_thread::yield();
  // The first fault seen, described; empty while none.
  std::string fault;
  uint64_t returned = 0;
  for (int k = 0; k < 3000 && fault.empty(); ++k) {
    const std::vector<Entry> got = ReadAll(e, 4 * kCapacity);
    if (got.size() > kCapacity) fault = "more than the capacity";
    returned += got.size();
    uint32_t last[kWriters], missing[kWriters] = {};
    bool seen[kWriters] = {};
    for (size_t j = 0; j < got.size() && fault.empty(); ++j) {
      const uint32_t thread = got[j].code >> 24;
      const uint32_t i = (got[j].code & 0xFF) | (((got[j].code >> 16) & 0xFF) << 8);
      if (j > 0 && got[j - 1].time >= got[j].time) {
        fault = "a step back in time";
      } else if (thread >= kWriters || got[j].data != DataOf(thread, i)) {
        fault = "a mixed entry";
      } else if (seen[thread] && (missing[thread] += ((i - last[thread]) & 0xFFFF) - 1) > 1) {
        fault = "entries of thread " + std::to_string(thread) + " missing or out of order";
      }
      seen[thread < kWriters ? thread : 0] = true;
      last[thread < kWriters ? thread : 0] = i;
    }
    if (!fault.empty()) fault += " in read " + std::to_string(k);
  }
  stop.store(true);
  for (std::thread& th : writers) th.join();
  EXPECT_EQ(fault, "");
  EXPECT_GT(returned, 0u);
}

}  // namespace
}  // namespace quvane::testing
