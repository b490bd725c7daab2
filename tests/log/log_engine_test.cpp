#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "log/per_cpu_log_engine.h"
#include "log_test_support.h"
#include "platform/allocation.h"
#include "platform/platform.h"
#include "time/time64_ops.h"

namespace quvane::testing {
namespace {

using LogEngineTest = LogTest;

// Every slot, called by position through the raw table, in slot order.
TEST_F(LogEngineTest, EverySlotThroughTheRawTable) {
  PerCpuLogEngine* engine = MakeEngine(2, 64);
  LogEngine* e = engine;
  EXPECT_EQ(CallSlot<uint32_t>(e, 0, uint32_t{32}), 32u);
  CallSlot<void>(e, 15, uint32_t{1});  // SetEnableLevel
  EXPECT_EQ(engine->Enabled(), 1u);
  const Time64 t{100, 0};
  Time64 out{0, 0};
  SetClock(5000);
  CallSlot<void>(e, 1, &t, uint32_t{1});             // Log
  CallSlot<void>(e, 2, &t, uint32_t{2});             // LogB
  CallSlot<void>(e, 3, uint32_t{3});                 // LogNow
  CallSlot<void>(e, 4, &out, uint32_t{4});           // LogNowGetTime
  EXPECT_EQ(ToU64(out), 5000u);
  CallSlot<void>(e, 5, &t, uint32_t{7}, uint32_t{5});  // LogWithData(time, data 7, code 5)
  CallSlot<void>(e, 6, uint32_t{6});                 // LogNowB
  out = Time64{0, 0};
  CallSlot<void>(e, 7, &out, uint32_t{7});           // LogNowGetTimeB
  EXPECT_EQ(ToU64(out), 5000u);
  CallSlot<void>(e, 17, &t, uint32_t{17}, uint32_t{1});  // LogIfLevel
  CallSlot<void>(e, 18, &t, uint32_t{18}, uint32_t{1});  // LogBIfLevel
  CallSlot<void>(e, 19, uint32_t{19}, uint32_t{1});      // LogNowIfLevel
  CallSlot<void>(e, 20, uint32_t{20}, uint32_t{1});      // LogNowBIfLevel
  CallSlot<void>(e, 17, &t, uint32_t{99}, uint32_t{2});  // level mismatch: nothing
  CallSlot<void>(e, 22, uint32_t{22});               // LogNowData256
  CallSlot<void>(e, 23, uint32_t{23});               // LogNowData0

  // One ring: the read keeps write order (it compares times only between rings).
  const std::vector<Entry> written = {
      {100, 1, kNoData},   {100, 2, kNoData},   {5000, 3, kNoData},  {5000, 4, kNoData},
      {100, 5, 7},         {5000, 6, kNoData},  {5000, 7, kNoData},  {100, 17, kNoData},
      {100, 18, kNoData},  {5000, 19, kNoData}, {5000, 20, kNoData}, {5000, 22, 256},
      {5000, 23, 0}};
  std::vector<uint32_t> lo(32), hi(32), codes(32), data(32, 0xABCDu);
  uint32_t count = 32;
  CallSlot<void>(e, 8, &count, lo.data(), hi.data(), codes.data(), data.data(), static_cast<void*>(nullptr));
  ASSERT_EQ(count, written.size());
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ((Entry{(uint64_t{hi[i]} << 32) | lo[i], codes[i], data[i]}), written[i]) << "element " << i;
  }
  EXPECT_EQ(data[count], 0xABCDu);
  std::vector<uint32_t> lo2(32), hi2(32), codes2(32);
  count = 32;
  CallSlot<void>(e, 9, &count, lo2.data(), hi2.data(), codes2.data(), static_cast<void*>(nullptr));
  ASSERT_EQ(count, written.size());
  EXPECT_EQ(lo2, lo);
  EXPECT_EQ(hi2, hi);
  EXPECT_EQ(codes2, codes);

  CallSlot<void>(e, 10, uint32_t{0});  // SetEnabled
  EXPECT_EQ(engine->Enabled(), 0u);
  CallSlot<void>(e, 11);
  CallSlot<void>(e, 12);
  EXPECT_EQ(engine->Enabled(), 0u);
  EXPECT_EQ(engine->EnableCount(), 0);
  EXPECT_EQ(engine->EnableLevel(), 1u);
  CallSlot<void>(e, 13, int32_t{2});  // SetEnableCount
  EXPECT_EQ(engine->Enabled(), 1u);
  CallSlot<void>(e, 14, int32_t{-2});  // AddEnableCount
  EXPECT_EQ(engine->Enabled(), 0u);
  EXPECT_EQ(engine->EnableCount(), 0);

  LogEngine* other = CallSlot<LogEngine*>(e, 16);  // CreateInstance
  ASSERT_NE(other, nullptr);
  ASSERT_NE(other, e);
  EXPECT_EQ(static_cast<PerCpuLogEngine*>(other)->ProcessorCount(), 2u);
  EXPECT_EQ(static_cast<PerCpuLogEngine*>(other)->Enabled(), 0u);

  CallSlot<void>(e, 15, uint32_t{4});
  CallSlot<void>(e, 21);  // Clear
  EXPECT_EQ(engine->Enabled(), 0u);
  EXPECT_EQ(engine->LogSize(), 32u);
  EXPECT_TRUE(ReadAll(e, 32).empty());
  CallSlot<void>(other, 24, uint32_t{1});  // Destroy and free
}

// Slot 24 with bit 0 clear ends the object without freeing its storage.
TEST_F(LogEngineTest, DestroyWithoutFreeLeavesTheStorage) {
  PerCpuLogEngine* engine = PerCpuLogEngine::Create(1);
  ASSERT_NE(engine, nullptr);
  CallSlot<void>(engine, 24, uint32_t{0});
  platform::Release(engine);
}

// The enable controls, applied in order to a new engine.
TEST_F(LogEngineTest, EnableControls) {
  enum Op { kSetEnabled, kSetCount, kAddCount, kSetLevel };
  struct Step {
    Op op;
    int64_t value;
    uint32_t enabled;
    int32_t count;
    uint32_t level;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"count -1 enables with the level", {{kSetCount, -1, 1, -1, 1}}},
      {"add below zero stays off", {{kAddCount, -1, 0, -1, 1}}},
      {"add 1, 1, -1", {{kAddCount, 1, 1, 1, 1}, {kAddCount, 1, 1, 2, 1}, {kAddCount, -1, 1, 1, 1}}},
      {"level 0 then add", {{kSetLevel, 0, 0, 0, 0}, {kAddCount, 1, 0, 1, 0}}},
      {"level 3", {{kSetLevel, 3, 3, 0, 3}, {kSetCount, 0, 0, 0, 3}, {kSetCount, 5, 3, 5, 3}}},
      {"set enabled 0 keeps count and level",
       {{kSetLevel, 2, 2, 0, 2}, {kSetCount, 4, 2, 4, 2}, {kSetEnabled, 0, 0, 4, 2}}},
      {"set enabled any value", {{kSetEnabled, 0x12345678, 0x12345678, 0, 1}}},
  };
  for (const Case& c : cases) {
    PerCpuLogEngine* e = PerCpuLogEngine::Create(1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Enabled(), 0u) << c.name;
    for (const Step& s : c.steps) {
      switch (s.op) {
        case kSetEnabled: e->SetEnabled(static_cast<uint32_t>(s.value)); break;
        case kSetCount: e->SetEnableCount(static_cast<int32_t>(s.value)); break;
        case kAddCount: e->AddEnableCount(static_cast<int32_t>(s.value)); break;
        case kSetLevel: e->SetEnableLevel(static_cast<uint32_t>(s.value)); break;
      }
      EXPECT_EQ(e->Enabled(), s.enabled) << c.name;
      EXPECT_EQ(e->EnableCount(), s.count) << c.name;
      EXPECT_EQ(e->EnableLevel(), s.level) << c.name;
    }
    e->Destroy(1);
  }
}

TEST_F(LogEngineTest, NewEngineLogsNothingButStillReadsTheClock) {
  PerCpuLogEngine* e = MakeEngine(1, 16);
  const Time64 t{1, 0};
  e->Log(&t, 1);
  e->LogNow(2);
  SetClock(777);
  Time64 out{0, 0};
  e->LogNowGetTime(&out, 3);
  EXPECT_EQ(ToU64(out), 777u);
  EXPECT_EQ(e->Ring(0).State().writeIndex, 0u);
  EXPECT_TRUE(ReadAll(e, 16).empty());
}

TEST_F(LogEngineTest, LevelFilteredWritesCompareForEquality) {
  PerCpuLogEngine* e = MakeEngine(1, 16);
  e->SetEnableLevel(3);
  const Time64 t{5, 0};
  e->LogIfLevel(&t, 1, 3);
  e->LogIfLevel(&t, 2, 1);
  e->LogNowBIfLevel(3, 0);
  const std::vector<Entry> got = ReadAll(e, 16);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, 1u);
}

TEST_F(LogEngineTest, FullRingWrapsOntoSlotZero) {
  PerCpuLogEngine* e = MakeEngine(1, 10);
  e->SetEnabled(1);
  for (uint32_t i = 0; i < 11; ++i) {
    const Time64 t{i, 0};
    e->Log(&t, i);
  }
  CpuLog* ring = e->ThreadRing(0);
  ASSERT_NE(ring, nullptr);
  const RingState state = ring->State();
  EXPECT_EQ(state.wrapCount, 1u);
  EXPECT_EQ(state.writeIndex, 1u);
  EXPECT_EQ(ring->entries.load()[0].code.load(), 10u);
}

TEST_F(LogEngineTest, ResizeSizesAndEmptiesEveryRing) {
  PerCpuLogEngine* e = MakeEngine(3, 40);
  e->SetEnabled(1);
  const Time64 t{1, 0};
  e->Log(&t, 1);
  std::vector<LogEntry*> arrays;
  for (uint32_t r = 0; r < 6; ++r) arrays.push_back(e->Ring(r).entries.load());
  EXPECT_EQ(e->Resize(40), 40u);  // same size keeps every array
  EXPECT_EQ(e->Enabled(), 0u);
  for (uint32_t r = 0; r < 6; ++r) {
    EXPECT_EQ(e->Ring(r).entries.load(), arrays[r]);
    EXPECT_EQ(e->Ring(r).State().writeIndex, 0u);
  }
  EXPECT_EQ(e->Resize(0), 0u);
  for (uint32_t r = 0; r < 6; ++r) {
    EXPECT_TRUE(e->Ring(r).OnInlineStorage());
    EXPECT_EQ(e->Ring(r).capacity.load(), kInlineCapacity);
  }
  e->SetEnabled(1);
  e->Log(&t, 5);
  EXPECT_EQ(ReadAll(e, 16).size(), 1u);
}

// A failed ring allocation leaves that ring on its inline slots; Resize then
// reports 10, and Clear brings every ring to 10.
TEST_F(LogEngineTest, FailedAllocationFallsBackToInlineSlots) {
  PerCpuLogEngine* e = MakeEngine(2, 40);
  platform::FailAllocationAfter(1);  // the second ring's array
  EXPECT_EQ(e->Resize(50), kInlineCapacity);
  platform::FailAllocationAfter(-1);
  EXPECT_EQ(e->Ring(0).capacity.load(), 50u);
  EXPECT_TRUE(e->Ring(1).OnInlineStorage());
  EXPECT_EQ(e->Ring(1).capacity.load(), kInlineCapacity);
  EXPECT_EQ(e->Resize(10), 10u);
  EXPECT_TRUE(e->Ring(1).OnInlineStorage());
  EXPECT_FALSE(e->Ring(0).OnInlineStorage());
  e->SetEnabled(1);
  for (uint32_t i = 0; i < 25; ++i) {
    const Time64 t{i, 0};
    e->Log(&t, i);
  }
  EXPECT_EQ(ReadAll(e, 64).size(), 10u);
}

// Every allocation of creation refused in turn: the engine, its scratch or
// its ring array refused fails the creation (the module then reports a
// failed start-up); a ring's storage refused (the last four, one per ring)
// leaves the engine at size 10, noting the size it could not have.
TEST_F(LogEngineTest, CreationFailsCleanlyWhenAllocationsFail) {
  const uint64_t before = platform::AllocationsAttempted();
  PerCpuLogEngine* reference = PerCpuLogEngine::Create(2);
  const auto allocations = static_cast<int>(platform::AllocationsAttempted() - before);
  const uint32_t configured = reference->LogSize();
  reference->Destroy(1);
  EXPECT_GE(allocations, 4 + 4);
  for (int failing = 0; failing < allocations; ++failing) {
    platform::FailAllocationAfter(failing);
    PerCpuLogEngine* e = PerCpuLogEngine::Create(2);
    platform::FailAllocationAfter(-1);
    if (failing < allocations - 4) {
      EXPECT_EQ(e, nullptr) << failing;
      continue;
    }
    ASSERT_NE(e, nullptr) << failing;
    EXPECT_EQ(e->LogSize(), kInlineCapacity) << failing;
    EXPECT_EQ(e->ConfiguredSizeRefused(), configured) << failing;
    EXPECT_EQ(e->Ring(static_cast<uint32_t>(failing - (allocations - 4))).capacity.load(), kInlineCapacity) << failing;
    e->Destroy(1);
  }
  PerCpuLogEngine* e = MakeEngine(2, 16);
  platform::FailAllocationAfter(0);
  EXPECT_EQ(e->CreateInstance(), nullptr);
  platform::FailAllocationAfter(-1);
}

// With N processors, only ring 0 of the writers' bank ever receives entries.
TEST_F(LogEngineTest, WritesReachOnlyRingZeroOfTheBank) {
  PerCpuLogEngine* e = MakeEngine(4, 16);
  e->SetEnabled(1);
  for (uint32_t i = 0; i < 40; ++i) {
    e->LogNow(i);
    if (i % 10 == 0) ReadAll(e, 4);
  }
  for (uint32_t r = 1; r < 8; ++r) {
    if (r == 4) continue;
    EXPECT_EQ(e->Ring(r).State().writeIndex, 0u) << r;
  }
}

// The time-stamped writes take the global time: local time plus the offset.
TEST_F(LogEngineTest, StampsAreGlobalTime) {
  PerCpuLogEngine* e = MakeEngine(1, 16);
  e->SetEnabled(1);
  const Time64 offset{0, 3};
  ASSERT_EQ(gTimingEngine.load()->SetGlobalOffset(&offset), 0);
  SetClock(4000);
  e->LogNow(1);
  e->LogNowData256(2);
  const std::vector<Entry> got = ReadAll(e, 8);
  ASSERT_EQ(got.size(), 2u);
  for (const Entry& entry : got) EXPECT_EQ(entry.time, (uint64_t{3} << 32) + 4000);
}

// A write leaves the thread's last error as it was (the thread word it reads
// is a TLS slot on Windows, whose system call would clear it).
TEST_F(LogEngineTest, WritesKeepTheThreadsLastError) {
  PerCpuLogEngine* e = MakeEngine(1, 16);
  e->SetEnabled(1);
  platform::SetLastError(1234);
  e->LogNow(1);
  e->LogNow(2);
  EXPECT_EQ(platform::GetLastError(), 1234u);
  EXPECT_EQ(ReadAll(e, 16).size(), 2u);
}

// With no timing engine (before start-up, after detach) the writes stamp 0.
TEST_F(LogEngineTest, WithoutATimingEngineTimesAreZero) {
  PerCpuLogEngine* e = MakeEngine(1, 16);
  gTimingEngine.exchange(nullptr)->Destroy(1);
  LogEngine* instance = e->CreateInstance();
  ASSERT_NE(instance, nullptr);
  for (LogEngine* engine : {static_cast<LogEngine*>(e), instance}) {
    engine->Resize(16);
    engine->SetEnabled(1);
    Time64 out{9, 9};
    engine->LogNowGetTime(&out, 1);
    EXPECT_EQ(ToU64(out), 0u);
    engine->LogNow(2);
    engine->LogNowData0(3);
    const std::vector<Entry> got = ReadAll(engine, 8);
    ASSERT_EQ(got.size(), 3u);
    for (const Entry& entry : got) EXPECT_EQ(entry.time, 0u);
  }
  instance->Destroy(1);
}

}  // namespace
}  // namespace quvane::testing
