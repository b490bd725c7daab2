/*
 * Starts engines from a chosen counter frequency and checks the conversion factors, the times read
 * and the globals that start-up leaves behind. ReadAt feeds the engine a count and returns the
 * time made of it, so an expected time can be worked out by hand as base time plus counts times
 * nanoseconds per count. The recalibration tests depend on call order, because the last converted
 * read fixes the point from which a new rate counts. The factor limits are tested on
 * ComputeClockFactors directly, with no engine.
 */
#include <cmath>
#include <limits>
#include <vector>

#include "clock/clock_factors.h"
#include "platform/allocation.h"
#include "test_engine.h"

namespace quvane::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

using CalibrationTest = EngineTest;

// The factors and reads of the real calibration, from the counts per second
// that the start-up routine is given.
TEST_F(CalibrationTest, FactorsAndReadsForCounterFrequencies) {
  struct Read {
    uint64_t count, ns;
  };
  struct Case {
    int64_t countsPerSecond;
    uint32_t nsPerCountInt;
    // In units of 2^-64 ns: at 24 MHz a count lasts 41.666... ns, held as 41 and
    // 0xAAAAAAAAAAAA0000. The cut-off low bits make the factor slightly small, so 12345 counts
    // read 514374 where the exact time is 514375.
    uint64_t nsPerCountFrac;
    std::vector<Read> reads;
  } cases[] = {
      {10000000, 100, 0, {{12345, 1234500}, {1000000000000, 100000000000000}}},
      {3579545, 279, 0x5D782A8925A00000ull, {{3579545, 1000000000}, {12345, 3448762}}},
      // The truncated fraction reads one below 4,938.
      {2500000000, 0, 0x6666666666660000ull, {{12345, 4937}, {1000000000000, 399999999999}}},
      {1000000000, 1, 0, {{12345, 12345}, {0x0123456789ABCDEFull, 0x0123456789ABCDEFull}}},
      {24000000, 41, 0xAAAAAAAAAAAA0000ull, {{12345, 514374}, {1000000000000, 41666666666666}}},
      // Above 2^32 counts per second the high word takes part.
      {4294967301, 0, 0x3B9AC9FED5FA0000ull, {{12345, 2874}, {1000000000000, 232830643382}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.countsPerSecond);
    ASSERT_NE(StartEngine(c.countsPerSecond), nullptr);
    Time64 hz;
    EXPECT_EQ(engine_->GetCounterFrequency(&hz), &hz);
    EXPECT_EQ(ToU64(hz), static_cast<uint64_t>(c.countsPerSecond));
    EXPECT_DOUBLE_EQ(engine_->GetCounterFrequencyHz(), static_cast<double>(c.countsPerSecond));
    for (const Read& r : c.reads) EXPECT_EQ(ReadAt(r.count), r.ns) << "count " << r.count;
    const ConversionSet set = engine_->SetInUse();
    EXPECT_EQ(set.nsPerCountInt, c.nsPerCountInt);
    EXPECT_EQ(set.nsPerCountFrac, c.nsPerCountFrac);
  }
}

TEST_F(CalibrationTest, StartUpLeavesSleepModeRegistersAndCpuSpeed) {
  // Zeros that start-up must overwrite; without them, values left by an earlier test could satisfy
  // the checks below.
  gNextExpiry.store(0);
  gDcRequest.store(0);
  ASSERT_NE(StartEngine(10000000), nullptr);
  EXPECT_EQ(engine_->IsEventMode(), 0);
  EXPECT_EQ(gNextExpiry.load(), ToU64(kTimeNever));
  EXPECT_EQ(gDcRequest.load(), ToU64(kTimeNever));
  EXPECT_EQ(gCpuSpeedMHz.load(), 1000u);
  // A line for every number a processor can have, sparse numbers included.
  EXPECT_EQ(engine_->RecordCount(), platform::ProcessorNumberLimit() + 1);
  EXPECT_GE(engine_->RecordCount(), static_cast<uint32_t>(CachedProcessorCount()) + 1);
}

TEST_F(CalibrationTest, StartUpFailsWithoutPublishingAnEngine) {
  for (int64_t countsPerSecond : {int64_t{0}, int64_t{-1}, std::numeric_limits<int64_t>::min()}) {
    EXPECT_EQ(StartEngine(countsPerSecond), nullptr) << countsPerSecond;
    EXPECT_EQ(gTimingEngine.load(), nullptr);
  }
  // The engine object, then its records, refused.
  for (int refused = 0; refused < 2; ++refused) {
    // The argument is how many allocations still succeed before one is refused: 0 refuses the
    // first, 1 the second.
    platform::FailAllocationAfter(refused);
    EXPECT_EQ(StartEngine(10000000), nullptr) << refused;
    platform::FailAllocationAfter(-1);
    EXPECT_EQ(gTimingEngine.load(), nullptr);
  }
}

TEST(ClockFactors, NoFactorsWithoutAPeriodBelowTwoToThe32Ns) {
  // 1000 / 2^32 MHz is a period of exactly 2^32 ns, one more than a 32-bit whole part can hold.
  // The next double above it gives a period just under 2^32, with a whole part of 0xFFFFFFFF.
  const double justValid = std::nextafter(1000.0 / 4294967296.0, kInfinity);
  for (double mhz : {0.0, -0.0, -10.0, kNaN, kInfinity, -kInfinity, 1000.0 / 4294967296.0, 1e-9}) {
    EXPECT_FALSE(ComputeClockFactors(mhz).has_value()) << mhz;
  }
  const auto slowest = ComputeClockFactors(justValid);
  ASSERT_TRUE(slowest.has_value());
  EXPECT_EQ(slowest->nsPerCountInt, 0xFFFFFFFFu);
}

using RecalibrateTest = EngineTest;

TEST_F(RecalibrateTest, ContinuesFromTheLastConvertedReadAtTheNewRate) {
  ASSERT_NE(StartEngine(10000000), nullptr);
  EXPECT_EQ(ReadAt(1000), 100000u);
  engine_->Recalibrate(20.0);  // 50 ns per count from count 1000 on
  // 100 counts past the anchor: 100000 + 100 * 50 = 105000. This read is the next anchor, so at
  // 200 ns per count, count 1110 reads 105000 + 10 * 200 = 107000.
  EXPECT_EQ(ReadAt(1100), 105000u);
  engine_->Recalibrate(5.0);
  EXPECT_EQ(ReadAt(1110), 107000u);
  EXPECT_DOUBLE_EQ(engine_->GetCounterFrequencyHz(), 5000000.0);
  // The integer frequency stays as start-up was given it; only the floating-point one follows a
  // recalibration.
  Time64 hz;
  EXPECT_EQ(ToU64(*engine_->GetCounterFrequency(&hz)), 10000000u);
}

TEST_F(RecalibrateTest, BeforeAnyConvertedReadAnchorsAtZero) {
  ASSERT_NE(StartEngine(10000000), nullptr);
  // A raw read converts nothing, so it must not become the anchor. Counting from count 0 at time
  // 0, 1 MHz puts count 5 at 5 * 1000 ns.
  ReadAt(777, &TimingEngine::ReadRawCount);
  engine_->Recalibrate(1.0);
  EXPECT_EQ(ReadAt(5), 5000u);
}

// Two recalibrations with no read between: the second anchors where the
// first did, at the last converted read.
TEST_F(RecalibrateTest, TwiceWithoutAReadAnchorsAtTheLastRead) {
  ASSERT_NE(StartEngine(10000000), nullptr);
  EXPECT_EQ(ReadAt(1000), 100000u);
  engine_->Recalibrate(20.0);
  engine_->Recalibrate(1000.0);
  // 100 counts at 1 ns each from count 1000. The 50 ns rate covered no counts, so it leaves no
  // trace.
  EXPECT_EQ(ReadAt(1100), 100100u);
}

TEST_F(RecalibrateTest, SetCounterFrequencyHzGoesThroughRecalibrate) {
  ASSERT_NE(StartEngine(10000000), nullptr);
  EXPECT_EQ(ReadAt(1000), 100000u);
  engine_->SetCounterFrequencyHz(3579545.0);
  EXPECT_DOUBLE_EQ(engine_->GetCounterFrequencyHz(), 3579545.0);
  EXPECT_EQ(ReadAt(1000 + 3579545), 1000100000u);
  Time64 hz;
  EXPECT_EQ(ToU64(*engine_->GetCounterFrequency(&hz)), 10000000u);
}

// A frequency without valid factors changes nothing: not the rate, not the
// reported frequency, nor the conversion set in use.
TEST_F(RecalibrateTest, FrequencyWithoutValidFactorsChangesNothing) {
  struct Case {
    const char* name;
    void (*apply)(QpcTimingEngine*, double);
    double value;
  };
  auto recalibrate = [](QpcTimingEngine* e, double mhz) { e->Recalibrate(mhz); };
  auto setHz = [](QpcTimingEngine* e, double hz) { e->SetCounterFrequencyHz(hz); };
  // The last value, 0.2 Hz, is a period of 5,000,000,000 ns, above 2^32, so it has no factors
  // either.
  const Case cases[] = {
      {"Recalibrate", recalibrate, 0.0},          {"Recalibrate", recalibrate, -0.0},
      {"Recalibrate", recalibrate, -20.0},        {"Recalibrate", recalibrate, kNaN},
      {"Recalibrate", recalibrate, kInfinity},    {"Recalibrate", recalibrate, -kInfinity},
      {"Recalibrate", recalibrate, 1000.0 / 4294967296.0},
      {"SetCounterFrequencyHz", setHz, 0.0},      {"SetCounterFrequencyHz", setHz, -1e7},
      {"SetCounterFrequencyHz", setHz, kNaN},     {"SetCounterFrequencyHz", setHz, kInfinity},
      {"SetCounterFrequencyHz", setHz, -kInfinity}, {"SetCounterFrequencyHz", setHz, 0.2},
  };
  ASSERT_NE(StartEngine(10000000), nullptr);
  uint64_t count = 1000;
  EXPECT_EQ(ReadAt(count), 100000u);
  const ConversionSet before = engine_->SetInUse();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << "(" << c.value << ")");
    c.apply(engine_, c.value);
    const ConversionSet after = engine_->SetInUse();
    // Re-anchoring at the last read with the rate unchanged would give the same times, so the base
    // fields are compared as well as the reads.
    EXPECT_EQ(after.baseRawCount, before.baseRawCount);
    EXPECT_EQ(after.baseNs, before.baseNs);
    EXPECT_EQ(after.nsPerCountInt, before.nsPerCountInt);
    EXPECT_EQ(after.nsPerCountFrac, before.nsPerCountFrac);
    EXPECT_DOUBLE_EQ(engine_->GetCounterFrequencyHz(), 10000000.0);
    count += 10;
    EXPECT_EQ(ReadAt(count), count * 100);
  }
}

}  // namespace
}  // namespace quvane::testing
