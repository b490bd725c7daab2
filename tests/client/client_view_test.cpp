// The library as a client sees it: loaded at run time, reached through its
// exports and the engines' slots by position, with the public headers only.
#include <gtest/gtest.h>

#include "quvane_module.h"

namespace {

// Calls slot k of obj's table, as a client that knows only slot numbers does.
template <typename R, typename... A>
R CallSlot(void* obj, int k, A... args) {
  auto fn = reinterpret_cast<R (*)(void*, A...)>((*static_cast<void***>(obj))[k]);
  return fn(obj, args...);
}

class ClientView : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m.Load(QUVANE_DEFAULT_LIBRARY)) << m.error; }
  QuvaneModule m;
};

TEST_F(ClientView, AccessorsAfterStartUp) {
  TimingEngine* engine = m.getEngine();
  LogEngine* log = m.getLogEngine();
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(m.getEngine(), engine);
  EXPECT_EQ(m.getLogEngine(), log);
  EXPECT_EQ(m.getCpuSpeed(), 1000u);
  EXPECT_EQ(m.getCpuTicksPerMs(), 1000000u);
  EXPECT_EQ(m.getStatus(), 0u);
  EXPECT_EQ(m.getRtcSeconds(), 0u);
  EXPECT_GT(m.getTotalNumCpus(), 0);
  EXPECT_EQ(CallSlot<int>(engine, 45), 0) << "the module runs in sleep mode";
}

TEST_F(ClientView, TimingEngineSlotsByPosition) {
  void* engine = m.getEngine();
  Time64 units{}, a{}, b{};
  EXPECT_EQ(CallSlot<Time64*>(engine, 10, &units), &units);
  EXPECT_EQ(units.lo, 1000000000u);
  EXPECT_EQ(units.hi, 0u);
  const uint64_t first = CallSlot<uint64_t>(engine, 4, &a);
  const uint64_t second = CallSlot<uint64_t>(engine, 4, &b);
  EXPECT_LE(first, second);
  const uint32_t us = 4294968;
  EXPECT_EQ(CallSlot<uint32_t>(engine, 19, &us), 704u);
  uint32_t generation = 99;
  CallSlot<uint64_t>(engine, 52, &a, &generation);
  EXPECT_EQ(generation, 0u);
}

TEST_F(ClientView, LogEngineSlotsByPosition) {
  void* log = m.getLogEngine();
  CallSlot<void>(log, 10, 1u);          // SetEnabled
  CallSlot<void>(log, 3, 0x1234u);      // LogNow
  uint32_t count = 4, lo[4], hi[4], codes[4], data[4];
  CallSlot<void>(log, 8, &count, lo, hi, codes, data, static_cast<void*>(nullptr));  // ReadMerged
  CallSlot<void>(log, 10, 0u);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(codes[0], 0x1234u & 0xFFFF00FFu);
  EXPECT_EQ(data[0], 0xFFFFFFFFu);
}

TEST_F(ClientView, EventObjectsWorkWithTheEventWait) {
  void* event = m.createEvent(1, 0);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(m.eventWait(event, 0), 258u);
  EXPECT_NE(m.setEvent(event), 0);
  EXPECT_EQ(m.eventWait(event, 0), 0u);
  EXPECT_NE(m.resetEvent(event), 0);
  EXPECT_NE(m.closeHandle(event), 0);
}

// Unloading runs the detach path and loading again builds fresh engines.
TEST_F(ClientView, ReloadGivesFreshEngines) {
  void* engine = m.getEngine();
  const Time64 delta{5000, 0};
  CallSlot<int>(engine, 14, &delta);  // SetGlobalOffset
  CallSlot<void>(m.getLogEngine(), 10, 1u);
  m.Unload();
  ASSERT_TRUE(m.Load(QUVANE_DEFAULT_LIBRARY)) << m.error;
  Time64 now{};
  uint32_t generation = 99;
  CallSlot<uint64_t>(m.getEngine(), 52, &now, &generation);
  EXPECT_EQ(generation, 0u);
  void* log = m.getLogEngine();
  CallSlot<void>(log, 3, 7u);  // LogNow with logging off again
  uint32_t count = 4, lo[4], hi[4], codes[4];
  CallSlot<void>(log, 9, &count, lo, hi, codes, static_cast<void*>(nullptr));  // ReadMergedNoData
  EXPECT_EQ(count, 0u);
}

}  // namespace
