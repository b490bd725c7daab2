// Time reads, the global offset and the last-time reads.
#include "test_engine.h"

namespace quvane::testing {
namespace {

// 10 MHz: 100 ns per count.
class ReadPathTest : public EngineTest {
 protected:
  void SetUp() override { ASSERT_NE(StartEngine(10000000), nullptr); }
  uint64_t Global(uint64_t local) {
    const Time64 in = FromU64(local);
    Time64 out;
    engine_->LocalToGlobal(&out, &in);
    return ToU64(out);
  }
};

TEST_F(ReadPathTest, GlobalReadAddsTheOffsetButStoresLocalTime) {
  AddOffset(5000);
  EXPECT_EQ(ReadAt(10, &TimingEngine::ReadGlobalTimeD), 6000u);
  EXPECT_EQ(LastLocal(), 1000u);
  EXPECT_EQ(LastGlobal(), 6000u);
}

TEST_F(ReadPathTest, OffsetWrapsModuloTwoToThe64) {
  AddOffset(~uint64_t{0} - 299);  // -300
  EXPECT_EQ(ReadAt(10, &TimingEngine::ReadGlobalTime), 700u);
  EXPECT_EQ(ReadAt(1, &TimingEngine::ReadGlobalTime), ~uint64_t{0} - 199);
}

// A raw read returns the counter and leaves the last converted read alone,
// but still takes a pending refresh.
TEST_F(ReadPathTest, RawReadLeavesTheLastReadButRefreshes) {
  EXPECT_EQ(ReadAt(10), 1000u);
  AddOffset(42);
  EXPECT_EQ(ReadAt(0xFFFFFFFF12345678ull, &TimingEngine::ReadRawCountB), 0xFFFFFFFF12345678ull);
  EXPECT_EQ(LastLocal(), 1000u);
  EXPECT_FALSE(engine_->OffsetPending());
  EXPECT_EQ(LastGlobal(), 1042u);
}

// The base of a change is the offset in use: two changes with no read
// between them leave only the second applied, and the generation moves twice.
TEST_F(ReadPathTest, TwoOffsetChangesWithoutAReadApplyOnlyTheSecond) {
  AddOffset(100);
  EXPECT_EQ(ReadAt(1, &TimingEngine::ReadGlobalTime), 200u);
  const uint32_t generation = gOffsetGeneration.load();
  AddOffset(1000);
  AddOffset(7);
  EXPECT_EQ(gOffsetGeneration.load(), generation + 2);
  EXPECT_EQ(ReadAt(1, &TimingEngine::ReadGlobalTime), 207u);
  AddOffset(3);
  EXPECT_EQ(ReadAt(1, &TimingEngine::ReadGlobalTime), 210u);
}

TEST_F(ReadPathTest, OffsetChangeReachesConversionsAtTheNextRead) {
  AddOffset(100);
  EXPECT_EQ(ReadAt(1), 100u);
  AddOffset(50);
  EXPECT_EQ(Global(0), 100u);
  EXPECT_EQ(LastGlobal(), 200u);
  ReadAt(1);
  EXPECT_EQ(Global(0), 150u);
  EXPECT_EQ(LastGlobal(), 250u);
}

TEST_F(ReadPathTest, ReadGlobalTimeAndGenerationGivesTheTimeAndTheCurrentGeneration) {
  AddOffset(5);
  gTestCount.store(3);
  Time64 out;
  uint32_t generation = 0;
  EXPECT_EQ(engine_->ReadGlobalTimeAndGeneration(&out, &generation), 305u);
  EXPECT_EQ(ToU64(out), 305u);
  EXPECT_EQ(generation, gOffsetGeneration.load());
  EXPECT_EQ(LastLocal(), 300u);
}

TEST_F(ReadPathTest, LastTimeReadsFollowTheLastConvertedRead) {
  Time64 local, global;
  engine_->GetLastLocalTime(&local);
  engine_->GetLastGlobalTime(&global);
  EXPECT_EQ(ToU64(local), 0u);
  EXPECT_EQ(ToU64(global), 0u);
  AddOffset(9);
  ReadAt(12);
  ReadAt(99, &TimingEngine::ReadRawCount);
  engine_->GetLastLocalTime(&local);
  engine_->GetLastGlobalTime(&global);
  EXPECT_EQ(ToU64(local), 1200u);
  EXPECT_EQ(ToU64(global), 1209u);
}

// A reader that took its count before another reader re-anchored the record
// at a later count reads the anchor's time, not a time wrapped centuries ahead.
TEST_F(ReadPathTest, CountBehindTheAnchorReadsAsTheAnchor) {
  EXPECT_EQ(ReadAt(1000), 100000u);
  engine_->Recalibrate(20.0);
  EXPECT_EQ(ReadAt(990), 100000u);
  EXPECT_EQ(ReadAt(1002), 100100u);
}

}  // namespace
}  // namespace quvane::testing
