// Clients call the engine by slot position. Every slot is called here through
// the raw table, as such a client calls it: a plain function taking the object
// pointer first, which is how GCC and MinGW on x64 pass it to a member function.
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/allocation.h"
#include "test_engine.h"

namespace quvane::testing {
namespace {

template <typename R, typename... Args>
R CallSlot(TimingEngine* engine, int slot, Args... args) {
  void* const* table = *reinterpret_cast<void* const* const*>(engine);
  R (*function)(TimingEngine*, Args...);
  std::memcpy(&function, &table[slot], sizeof function);
  return function(engine, args...);
}

// 10 MHz, counter at 12,345 (local 1,234,500 ns), global offset 7,000,000 in use.
class SlotTableTest : public EngineTest {
 protected:
  static constexpr uint64_t kCount = 12345, kLocal = 1234500, kOffset = 7000000;
  static constexpr uint64_t kGlobal = kLocal + kOffset;

  void SetUp() override {
    ASSERT_NE(StartEngine(10000000), nullptr);
    AddOffset(kOffset);
    gTestCount.store(kCount);
    e_ = engine_;
  }
  // A time read through slot k: out and result both carry the time.
  uint64_t ReadSlot(int slot) {
    Time64 out{0xDEADBEEFu, 0xDEADBEEFu};
    const uint64_t t = CallSlot<uint64_t>(e_, slot, &out);
    EXPECT_EQ(ToU64(out), t) << "slot " << slot;
    return t;
  }
  TimingEngine* e_ = nullptr;
};

TEST_F(SlotTableTest, TimeReads0To9) {
  struct Case {
    int slot;
    uint64_t expected;
  } cases[] = {{0, kLocal},  {1, kLocal},  {2, kGlobal}, {3, kGlobal}, {4, kLocal},
               {5, kLocal},  {6, kGlobal}, {7, kGlobal}, {8, kCount},  {9, kCount}};
  for (const Case& c : cases) EXPECT_EQ(ReadSlot(c.slot), c.expected) << "slot " << c.slot;
}

TEST_F(SlotTableTest, FrequencySlots10To13And55) {
  Time64 out;
  EXPECT_EQ(CallSlot<Time64*>(e_, 10, &out), &out);
  EXPECT_EQ(ToU64(out), 1000000000u);
  EXPECT_EQ(CallSlot<Time64*>(e_, 11, &out), &out);
  EXPECT_EQ(ToU64(out), 10000000u);
  EXPECT_DOUBLE_EQ(CallSlot<double>(e_, 12), 10000000.0);
  ReadSlot(4);
  CallSlot<void>(e_, 13, 20000000.0);
  EXPECT_DOUBLE_EQ(CallSlot<double>(e_, 12), 20000000.0);
  gTestCount.store(kCount + 10);
  EXPECT_EQ(ReadSlot(4), kLocal + 500);
  CallSlot<void>(e_, 55, 1000.0);
  EXPECT_DOUBLE_EQ(CallSlot<double>(e_, 12), 1000000000.0);
  gTestCount.store(kCount + 20);
  EXPECT_EQ(ReadSlot(4), kLocal + 510);
  EXPECT_EQ(ToU64(*CallSlot<Time64*>(e_, 11, &out)), 10000000u);
}

TEST_F(SlotTableTest, SetGlobalOffset14AndReadGlobalTimeAndGeneration52) {
  ReadSlot(0);
  const uint32_t before = gOffsetGeneration.load();
  const Time64 delta = MakeTime64(5);
  EXPECT_EQ(CallSlot<int>(e_, 14, &delta), 0);
  EXPECT_EQ(gOffsetGeneration.load(), before + 1);
  Time64 out;
  uint32_t generation = 0;
  EXPECT_EQ(CallSlot<uint64_t>(e_, 52, &out, &generation), kGlobal + 5);
  EXPECT_EQ(ToU64(out), kGlobal + 5);
  EXPECT_EQ(generation, before + 1);
}

TEST_F(SlotTableTest, TimeConversions15To18And23To26) {
  ReadSlot(0);
  struct Case {
    int slot;
    uint64_t in, expected;
  } cases[] = {
      {15, 1000, 1000 + kOffset},   {16, 1000, 1000 + kOffset},   {23, 1000, 1000 + kOffset},
      {24, 1000, 1000 + kOffset},   {17, kOffset + 9, 9},         {18, kOffset + 9, 9},
      {25, kOffset + 9, 9},         {26, kOffset + 9, 9},         {18, kOffset - 1, 0},
  };
  for (const Case& c : cases) {
    const Time64 in = FromU64(c.in);
    Time64 out;
    EXPECT_EQ(CallSlot<Time64*>(e_, c.slot, &out, &in), &out) << "slot " << c.slot;
    EXPECT_EQ(ToU64(out), c.expected) << "slot " << c.slot;
  }
}

TEST_F(SlotTableTest, UnitConversions19To22And27To30) {
  const uint32_t us32 = 4294968, clocks32 = 1999;
  EXPECT_EQ(CallSlot<uint32_t>(e_, 19, &us32), 704u);
  EXPECT_EQ(CallSlot<uint32_t>(e_, 27, &us32), 704u);
  EXPECT_EQ(CallSlot<uint32_t>(e_, 21, &clocks32), 1u);
  EXPECT_EQ(CallSlot<uint32_t>(e_, 29, &clocks32), 1u);
  for (int slot : {20, 28}) {
    const Time64 us = MakeTime64(us32);
    Time64 out;
    EXPECT_EQ(CallSlot<Time64*>(e_, slot, &out, &us), &out);
    EXPECT_EQ(ToU64(out), 4294968000u) << "slot " << slot;
  }
  for (int slot : {22, 30}) {
    const uint64_t clocks = 5000000000ull;
    uint64_t out;
    EXPECT_EQ(CallSlot<uint64_t*>(e_, slot, &out, &clocks), &out);
    EXPECT_EQ(out, 5000000u) << "slot " << slot;
  }
}

TEST_F(SlotTableTest, CopyState31AndHistogramPeak32) {
  std::vector<unsigned char> state(kStateAreaBytes + 1, 0xAB);
  CallSlot<void>(e_, 31, static_cast<void*>(state.data()), 0);
  EXPECT_EQ(state[15], 0);
  EXPECT_EQ(state[16], 0xAB);
  CallSlot<void>(e_, 31, static_cast<void*>(state.data()), 1);
  EXPECT_EQ(state[kStateAreaBytes - 1], 0);
  EXPECT_EQ(state[kStateAreaBytes], 0xAB);
  const uint32_t samples[] = {10, 10, 20};
  EXPECT_EQ(CallSlot<uint32_t>(e_, 32, samples, 3u, 10u, 100u), 10u);
}

// The waits belong to another subsystem; here only that each slot reaches a
// wait that returns promptly in sleep mode. The arguments are ones that need
// no sleep: zero, or a target that is reached or already past.
TEST_F(SlotTableTest, WaitSlotsReturnInSleepMode) {
  ASSERT_EQ(e_->IsEventMode(), 0);
  ReadSlot(0);
  const uint32_t nowUs = static_cast<uint32_t>(kLocal / 1000);
  const uint32_t nowClocks = static_cast<uint32_t>(kLocal);
  const Time64 zero{0, 0};
  Time64 out;
  int32_t status = 5;
  EventNode* node = nullptr;
  const auto start = std::chrono::steady_clock::now();
  CallSlot<uint32_t>(e_, 33, static_cast<void*>(nullptr), 0u);
  CallSlot<uint32_t>(e_, 34, static_cast<void*>(nullptr), &zero, static_cast<void*>(nullptr),
                     static_cast<void*>(nullptr), 0u, &node);
  CallSlot<void>(e_, 35, static_cast<EventNode*>(nullptr));
  CallSlot<uint32_t>(e_, 36, 0u);
  CallSlot<uint32_t>(e_, 37, 0u);
  CallSlot<uint32_t>(e_, 38, nowUs);
  CallSlot<uint32_t>(e_, 39, 0u);
  EXPECT_EQ(CallSlot<Time64*>(e_, 40, &out, &zero), &out);
  CallSlot<uint32_t>(e_, 41, 0u);
  CallSlot<uint32_t>(e_, 42, nowClocks);
  CallSlot<uint32_t>(e_, 43, &zero);
  CallSlot<void>(e_, 51, &zero, &status, &out, gOffsetGeneration.load());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(SlotTableTest, ModeAndControl44And45) {
  CallSlot<void>(e_, 44, 12345u);
  EXPECT_EQ(CallSlot<int>(e_, 45), 0);
  engine_->SetMode(kModeEvent);
  EXPECT_EQ(CallSlot<int>(e_, 45), 1);
  engine_->SetMode(kModeSleep);
  EXPECT_EQ(ReadSlot(0), kLocal);
}

TEST_F(SlotTableTest, LastTimeSlots46To49) {
  ReadSlot(6);
  gTestCount.store(1);
  ReadSlot(8);
  for (int slot : {46, 47, 48, 49}) {
    Time64 out{1, 1};
    CallSlot<void>(e_, slot, &out);
    EXPECT_EQ(ToU64(out), slot < 48 ? kLocal : kGlobal) << "slot " << slot;
  }
}

TEST_F(SlotTableTest, ReservedSlots53And54DoNothing) {
  ReadSlot(0);
  CallSlot<void>(e_, 53);
  CallSlot<void>(e_, 54);
  const Time64 zero{0, 0};
  Time64 out;
  EXPECT_EQ(ToU64(*e_->LocalToGlobal(&out, &zero)), kOffset);
  EXPECT_EQ(ReadSlot(2), kGlobal);
}

// Slot 50 ends the object; bit 0 of the flags also frees it. Under the
// address sanitizer a missing release shows as a leak and a release too many
// as a double free.
TEST(SlotTable, Destroy50FreesOnlyWithBit0) {
  for (uint32_t flags : {0u, 1u, 2u, 3u}) {
    auto* engine = platform::CreateObject<QpcTimingEngine>(ReadTestCount);
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(engine->AllocateRecords());
    void* storage = engine;
    CallSlot<void>(engine, 50, flags);
    if ((flags & 1u) == 0) platform::Release(storage);
  }
}

}  // namespace
}  // namespace quvane::testing
