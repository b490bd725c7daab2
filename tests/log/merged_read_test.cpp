#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/log_model.h"
#include "log/merge_source.h"
#include "log/per_cpu_log_engine.h"
#include "log_test_support.h"

namespace quvane::testing {
namespace {

using MergedReadTest = LogTest;

void LogAt(LogEngine* e, uint64_t time, uint32_t code, uint32_t data = kNoData) {
  const Time64 t{static_cast<uint32_t>(time), static_cast<uint32_t>(time >> 32)};
  e->LogWithData(&t, data, code);
}

TEST_F(MergedReadTest, EmptyLogReturnsNothingAndTouchesNothing) {
  PerCpuLogEngine* e = MakeEngine(2, 8);
  uint32_t lo[4] = {7, 7, 7, 7}, hi[4] = {7, 7, 7, 7}, codes[4] = {7, 7, 7, 7}, data[4] = {7, 7, 7, 7};
  uint32_t count = 4;
  e->ReadMerged(&count, lo, hi, codes, data, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(lo[0] + hi[0] + codes[0] + data[0], 28u);
  EXPECT_EQ(e->ActiveBank(), 0u);
}

// A read that returns nothing sends the writers back to their bank, so the
// entries present survive it.
TEST_F(MergedReadTest, ReadOfZeroKeepsTheEntries) {
  PerCpuLogEngine* e = MakeEngine(2, 8);
  e->SetEnabled(1);
  LogAt(e, 10, 1);
  LogAt(e, 20, 2);
  uint32_t count = 0;
  uint32_t unused = 0;
  e->ReadMerged(&count, &unused, &unused, &unused, &unused, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(e->ActiveBank(), 0u);
  EXPECT_EQ(ReadAll(e, 8).size(), 2u);
}

TEST_F(MergedReadTest, NewestEntriesOldestFirstAndRepeatable) {
  PerCpuLogEngine* e = MakeEngine(1, 8);
  e->SetEnabled(1);
  LogAt(e, 10, 1);
  LogAt(e, 20, 2);
  LogAt(e, 30, 3);
  EXPECT_EQ(ReadAll(e, 2), (std::vector<Entry>{{20, 2, kNoData}, {30, 3, kNoData}}));
  const std::vector<Entry> all = {{10, 1, kNoData}, {20, 2, kNoData}, {30, 3, kNoData}};
  EXPECT_EQ(ReadAll(e, 5), all);
  EXPECT_EQ(ReadAll(e, 5), all);
}

TEST_F(MergedReadTest, WrappedRingReturnsItsNewestCapacityEntries) {
  PerCpuLogEngine* e = MakeEngine(1, 10);
  e->SetEnabled(1);
  for (uint32_t i = 0; i < 37; ++i) LogAt(e, 100 + i, i, i * 2);
  const std::vector<Entry> got = ReadAll(e, 64);
  ASSERT_EQ(got.size(), 10u);
  for (uint32_t k = 0; k < 10; ++k) EXPECT_EQ(got[k], (Entry{127 + k, 27 + k, (27 + k) * 2}));
}

TEST_F(MergedReadTest, CodeBitsEightToFifteenCarryTheRingIndex) {
  PerCpuLogEngine* e = MakeEngine(1, 8);
  e->SetEnabled(1);
  LogAt(e, 1, 0xABCDEF12u);
  EXPECT_EQ(ReadAll(e, 1)[0].code, 0xABCD0012u);
}

TEST_F(MergedReadTest, NullDataArrayWritesNoData) {
  PerCpuLogEngine* e = MakeEngine(1, 8);
  e->SetEnabled(1);
  LogAt(e, 5, 1, 42);
  uint32_t lo = 0, hi = 0, code = 0, count = 1;
  e->ReadMergedNoData(&count, &lo, &hi, &code, nullptr);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(lo, 5u);
  EXPECT_EQ(code, 1u);
}

// An entry written while a read runs lands in the spare bank (here put there
// directly, as a writer that loaded the bank during the read would): the next
// reads return it among the others, in time order, whichever bank the writers
// are on.
TEST_F(MergedReadTest, EntryWrittenDuringAReadIsReturnedByTheNextReads) {
  PerCpuLogEngine* e = MakeEngine(2, 8);
  e->SetEnabled(1);
  LogAt(e, 10, 1);
  EXPECT_EQ(ReadAll(e, 8), (std::vector<Entry>{{10, 1, kNoData}}));
  ASSERT_NE(e->ThreadRing(1), nullptr);
  PutEntry(*e->ThreadRing(1), 15, 99);
  LogAt(e, 20, 2);
  const std::vector<Entry> all = {{10, 1, kNoData}, {15, 99, kNoData}, {20, 2, kNoData}};
  EXPECT_EQ(ReadAll(e, 8), all);
  EXPECT_EQ(ReadAll(e, 8), all);
  EXPECT_EQ(ReadAll(e, 2), (std::vector<Entry>{{15, 99, kNoData}, {20, 2, kNoData}}));
}

// Ring 0's lanes in both banks together give at most ring 0's capacity, the
// newest; another ring's two banks likewise give at most its capacity.
TEST_F(MergedReadTest, BothBanksOfARingTogetherGiveItsCapacity) {
  PerCpuLogEngine* e = MakeEngine(2, 4);
  e->SetEnabled(1);
  for (uint64_t t : {1, 3, 5, 7}) LogAt(e, t, static_cast<uint32_t>(t));
  for (uint64_t t : {2, 4, 6}) PutEntry(*e->ThreadRing(1), t, static_cast<uint32_t>(t));
  for (uint64_t t : {11, 13, 15}) PutEntry(e->Ring(1), t, static_cast<uint32_t>(t));
  for (uint64_t t : {12, 14}) PutEntry(e->Ring(3), t, static_cast<uint32_t>(t));
  std::vector<uint64_t> times;
  for (const Entry& entry : ReadAll(e, 64)) times.push_back(entry.time);
  EXPECT_EQ(times, (std::vector<uint64_t>{4, 5, 6, 7, 12, 13, 14, 15}));
}

// A slot claimed and never stored (a thread that vanished in a fork's child,
// or one still storing) is not returned: the read takes what was published,
// and in a full ring the claimed slot is the oldest entry's, which it leaves.
TEST_F(MergedReadTest, ASlotClaimedButNotStoredIsNeverReturned) {
  for (const uint32_t written : {3u, 4u, 9u}) {
    PerCpuLogEngine* e = MakeEngine(1, 4);
    CpuLog& ring = e->Ring(0);
    for (uint32_t t = 1; t <= written; ++t) PutEntry(ring, 10 * t, t);
    // Claimed, and its first word stored, before the thread stopped.
    const uint64_t next = ring.Advance(ring.position.load());
    ring.claimed.store(next);
    ring.entries.load()[RingState::Unfold(next).writeIndex - 1].timeLo.store(1);
    std::vector<Entry> expected;
    const uint32_t oldest = written < 4 ? 1 : written - 2;
    for (uint32_t t = oldest; t <= written; ++t) expected.push_back({10 * t, t, kNoData});
    EXPECT_EQ(ReadAll(e, 8), expected) << written << " written";
    // The next write of the ring's thread stores in that slot and publishes it.
    PutEntry(ring, 10 * (written + 1), written + 1);
    expected.push_back({10 * (written + 1), written + 1, kNoData});
    if (expected.size() > 4) expected.erase(expected.begin());
    EXPECT_EQ(ReadAll(e, 8), expected) << written << " written";
  }
}

// The merge across rings, on rings 1 ... N-1 filled directly.
TEST_F(MergedReadTest, MergesRingsByTime) {
  constexpr uint64_t kNegative = uint64_t{0xFFFFFFFFu} << 32;
  struct Case {
    const char* name;
    std::vector<std::vector<uint64_t>> rings;  // times per ring, in write order
    std::vector<std::pair<uint64_t, uint32_t>> expected;  // (time, ring), oldest first
  };
  const Case cases[] = {
      {"interleaved", {{10, 30, 50}, {20, 40}, {5, 60}},
       {{5, 2}, {10, 0}, {20, 1}, {30, 0}, {40, 1}, {50, 0}, {60, 2}}},
      {"equal times: the lower ring lands later", {{7}, {7}, {7}}, {{7, 2}, {7, 1}, {7, 0}}},
      {"high word 0xFFFFFFFF sorts below all", {{kNegative | 5}, {0}, {3}},
       {{kNegative | 5, 0}, {0, 1}, {3, 2}}},
      {"time 0 is an entry like any other", {{0}, {}, {0, 1}}, {{0, 2}, {0, 0}, {1, 2}}},
      {"high word orders before low word", {{uint64_t{1} << 32}, {0xFFFFFFFFu}},
       {{0xFFFFFFFFu, 1}, {uint64_t{1} << 32, 0}}},
  };
  for (const Case& c : cases) {
    PerCpuLogEngine* e = MakeEngine(static_cast<int32_t>(c.rings.size()), 8);
    uint32_t code = 1;
    for (std::size_t r = 0; r < c.rings.size(); ++r) {
      for (uint64_t t : c.rings[r]) PutEntry(e->Ring(static_cast<uint32_t>(r)), t, code++);
    }
    const std::vector<Entry> got = ReadAll(e, 16);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].time, c.expected[i].first) << c.name << " element " << i;
      EXPECT_EQ((got[i].code >> 8) & 0xFF, c.expected[i].second) << c.name << " element " << i;
    }
  }
}

// The rings of bank 1 are merged the same way once the writers are on it.
TEST_F(MergedReadTest, MergesTheOtherBankAfterAnEmptyBankRead) {
  PerCpuLogEngine* e = MakeEngine(3, 8);
  e->SetEnabled(1);
  ReadAll(e, 4);  // empty: writers stay on bank 0
  ASSERT_EQ(e->ActiveBank(), 0u);
  PutEntry(e->Ring(2), 30, 3);
  LogAt(e, 20, 2);
  const std::vector<Entry> got = ReadAll(e, 4);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].code, 2u);
  EXPECT_EQ(got[1].code, 3u | (2u << 8));
}

// The most sources the read scans, set for one scope: 1 plays the tournament
// down to the last ring, 0xFFFFFFFF scans from the first.
class ScanMostFor {
 public:
  explicit ScanMostFor(uint32_t most) { gMergeScanMost.store(most); }
  ~ScanMostFor() { gMergeScanMost.store(kMergeScanMost); }
};
constexpr uint32_t kMergeMethods[] = {1, kMergeScanMost, 0xFFFFFFFFu};

// The tournament to the last ring, the scan from the first and the read's
// own choice by ring count give the same output as the reference model,
// element for element: over ring counts around the most the read scans,
// both banks (a ring index cut at its capacity spends both its sources),
// rings of different lengths (they run out mid-merge, and the method
// changes with the rings left), and times that tie across rings.
TEST_F(MergedReadTest, ScanAndTournamentGiveTheSameOutput) {
  constexpr uint64_t kNegative = uint64_t{0xFFFFFFFFu} << 32;
  struct Case {
    const char* name;
    uint64_t (*time)(uint32_t r, uint32_t k);  // of entry k of ring r, k counting across both banks
  };
  const Case cases[] = {
      {"all times equal", [](uint32_t, uint32_t) -> uint64_t { return 7; }},
      {"times tie across rings", [](uint32_t, uint32_t k) -> uint64_t { return k / 2; }},
      {"interleaved", [](uint32_t r, uint32_t k) -> uint64_t { return uint64_t{k} * 17 + r; }},
      {"high word 0xFFFFFFFF first, then 0",
       [](uint32_t r, uint32_t k) -> uint64_t { return k < 3 ? kNegative | (r % 2) : (k - 3) / 3; }},
  };
  constexpr uint32_t kCapacity = 6;
  const uint32_t ringCounts[] = {2, kMergeScanMost - 1, kMergeScanMost, kMergeScanMost + 1, kMergeScanMost + 2, 16};
  for (const Case& c : cases) {
    for (const uint32_t n : ringCounts) {
      for (const bool bothBanks : {false, true}) {
        PerCpuLogEngine* e = MakeEngine(static_cast<int32_t>(n), kCapacity);
        fuzz::LogModel model(n);
        model.Resize(kCapacity, 0xFFFFFFFFu);
        uint32_t code = 0;
        for (uint32_t r = 0; r < n; ++r) {
          const uint32_t length = 1 + (r * 5 + 2) % (kCapacity + 2);  // 1 ... 8: some rings wrap
          for (uint32_t k = 0; k < length; ++k) {
            const uint32_t bank = bothBanks && k % 2 == 1 ? n : 0;
            const fuzz::ModelEntry entry{c.time(r, k), ++code << 16 | r, code};
            PutEntry(e->Ring(bank + r), entry.time, entry.code, entry.data);
            model.rings[bank + r].Put(entry);
          }
        }
        const std::string where = std::string(c.name) + ", " + std::to_string(n) + " rings" +
                                  (bothBanks ? ", both banks" : "");
        for (const uint32_t room : {3u, n * kCapacity / 2, n * kCapacity}) {
          const std::vector<fuzz::ModelEntry> expected = model.Read(room);
          for (const uint32_t most : kMergeMethods) {
            ScanMostFor method(most);
            const std::vector<Entry> got = ReadAll(e, room);
            ASSERT_EQ(got.size(), expected.size()) << where << ", room " << room << ", scan most " << most;
            for (std::size_t i = 0; i < got.size(); ++i) {
              ASSERT_EQ(got[i], (Entry{expected[i].time, expected[i].code, expected[i].data}))
                  << where << ", room " << room << ", scan most " << most << ", element " << i;
            }
          }
        }
      }
    }
  }
}

// Random layouts (rings empty, part full, wrapped; times with ties, 0 and
// high words of 0xFFFFFFFF; any room) against the linear merge of the
// reference model, which examines every ring for every entry, by each
// method of the merge. Ring 0 is written by this thread, as a client
// writes; the others directly.
TEST_F(MergedReadTest, FastPathsMatchTheLinearMergeOnRandomLayouts) {
  std::mt19937 random(12345);
  const uint64_t times[] = {0, 1, 2, 5, 5, 9, uint64_t{1} << 32, (uint64_t{0xFFFFFFFFu} << 32) | 3,
                            uint64_t{0xFFFFFFFFu} << 32, 0xFFFFFFFFu};
  for (int trial = 0; trial < 300; ++trial) {
    const uint32_t n = 1 + random() % 6;
    const uint32_t capacity = 1 + random() % 12;
    PerCpuLogEngine* e = MakeEngine(static_cast<int32_t>(n), capacity);
    e->SetEnabled(1);
    fuzz::LogModel model(n);
    model.Resize(capacity, 0xFFFFFFFFu);
    model.enabled = 1;
    uint32_t code = 0;
    for (uint32_t r = 0; r < n; ++r) {
      const uint32_t count = random() % 4 == 0 ? 0 : random() % (3 * capacity);
      uint64_t time = 0;
      for (uint32_t k = 0; k < count; ++k) {
        time = random() % 3 == 0 ? times[random() % std::size(times)] : time + random() % 3;
        const fuzz::ModelEntry entry{time, ++code << 16 | r, static_cast<uint32_t>(random())};
        if (r == 0) {
          LogAt(e, entry.time, entry.code, entry.data);
          model.Write(entry);
        } else {
          PutEntry(e->Ring(r), entry.time, entry.code, entry.data);
          model.WriteToRing(r, entry);
        }
      }
    }
    for (int read = 0; read < 2; ++read) {
      const uint32_t room = random() % (3 * capacity * n + 2);
      const std::vector<fuzz::ModelEntry> expected = model.Read(room);
      for (const uint32_t most : kMergeMethods) {
        ScanMostFor method(most);
        const std::vector<Entry> got = ReadAll(e, room);
        ASSERT_EQ(got.size(), expected.size()) << "trial " << trial << ", scan most " << most;
        for (std::size_t i = 0; i < got.size(); ++i) {
          ASSERT_EQ(got[i], (Entry{expected[i].time, expected[i].code, expected[i].data}))
              << "trial " << trial << ", scan most " << most << ", element " << i;
        }
      }
    }
    e->Destroy(1);
    engines_.pop_back();
  }
}

// Three threads, each in its own sub-ring of ring 0 and alive together: the
// read merges them by time and keeps ring 0's capacity newest, the entries
// one shared ring 0 of that capacity would keep when stamps follow the writes.
TEST_F(MergedReadTest, SubRingsOfRingZeroMergeByTimeUpToItsCapacity) {
  constexpr uint32_t kCapacity = 8;
  constexpr uint32_t kWriters = 3;
  PerCpuLogEngine* e = MakeEngine(2, kCapacity);
  e->SetEnabled(1);
  PutEntry(e->Ring(1), 14, 0xAA000000u);
  std::atomic<uint32_t> done{0};
  std::vector<std::thread> writers;
  for (uint32_t t = 0; t < kWriters; ++t) {
    writers.emplace_back([e, t, &done] {
      for (uint32_t i = 0; i < 10; ++i) LogAt(e, 100 + 10 * i + t, t << 24 | i);
      done.fetch_add(1);
      while (done.load() != kWriters) std::this_thread::yield();
    });
  }
  for (std::thread& th : writers) th.join();
  EXPECT_GE(e->LaneCount(), kWriters);
  const std::vector<Entry> got = ReadAll(e, 64);
  ASSERT_EQ(got.size(), kCapacity + 1);
  EXPECT_EQ(got[0], (Entry{14, 0xAA000100u, kNoData}));
  // Times 100 ... 192 in all; the 8 newest are 171, 172, 180, 181, ..., 192.
  for (uint32_t k = 0; k < kCapacity; ++k) {
    const uint32_t i = 7 + (k + 1) / 3, t = (k + 1) % 3;
    EXPECT_EQ(got[1 + k], (Entry{100 + 10 * i + t, t << 24 | i, kNoData})) << "element " << k;
  }
}

}  // namespace
}  // namespace quvane::testing
