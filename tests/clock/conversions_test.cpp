// Conversions between local and global time and between microseconds and
// clocks, checked against plain 64-bit arithmetic.
#include <cstring>
#include <random>
#include <vector>

#include "platform/allocation.h"
#include "test_engine.h"

namespace quvane::testing {
namespace {

// Runs the engine at 10^9 counts per second, where one count is one nanosecond.
class ConversionsTest : public EngineTest {
 protected:
  void SetUp() override { ASSERT_NE(StartEngine(1000000000), nullptr); }
  // AddOffset adds to the offset already there, so this sets the total only on a freshly started
  // engine. The read then makes the engine take the change into use, and its count of 0 keeps the
  // local time at 0.
  void UseOffset(uint64_t offset) {
    AddOffset(offset);
    ReadAt(0);
  }
};

// Boundaries of the 64-bit range and of the multiples of 1000, and random
// values, with their neighbours.
std::vector<uint64_t> ClockValues() {
  // The last value is the largest multiple of 1000 that fits in 64 bits, 2^64 being
  // 18446744073709551616.
  std::vector<uint64_t> values = {0, 1, 999, 1000, 1001, 5000001, 1000000, 2000, ~uint64_t{0},
                                  ~uint64_t{0} / 616, uint64_t{1} << 63, 18446744073709551000ull};
  for (int bit = 0; bit < 64; ++bit) values.push_back(uint64_t{1} << bit);
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 200000; ++i) {
    values.push_back(random());
    values.push_back(random() / 1000 * 1000);
    // The shift of 0 to 63 bits spreads the values over small and large magnitudes; unshifted
    // random values nearly all lie near the top of the range.
    values.push_back((random() >> (random() % 64)) / 1000 * 1000);
  }
  // The size is taken first because the loop appends to the vector it reads and would never end
  // against a growing size(). The neighbours may wrap, 0 - 1 giving 2^64 - 1. The 600,076 base
  // values become 1,800,228.
  const size_t base = values.size();
  for (size_t i = 0; i < base; ++i) {
    values.push_back(values[i] - 1);
    values.push_back(values[i] + 1);
  }
  return values;
}

TEST_F(ConversionsTest, ClocksToMicros64IsExactDivisionBy1000) {
  for (uint64_t x : ClockValues()) {
    uint64_t out = 0, outAlt = 0;
    ASSERT_EQ(engine_->ClocksToMicros64(&out, &x), &out);
    ASSERT_EQ(engine_->ClocksToMicros64Alt(&outAlt, &x), &outAlt);
    // A quotient that is off by one shows beside the multiples: 1999 must give 1 and 2000 must
    // give 2. ASSERT stops at the first miss, not after a report for each value.
    ASSERT_EQ(out, x / 1000) << x;
    ASSERT_EQ(outAlt, x / 1000) << x;
  }
}

TEST_F(ConversionsTest, StatedConversions) {
  struct Case {
    uint64_t clocks, micros;
  } c64[] = {{999, 0}, {1000, 1}, {1001, 1}, {5000001, 5000}, {2000, 2}, {1000000, 1000}};
  for (const Case& c : c64) {
    uint64_t out;
    EXPECT_EQ(*engine_->ClocksToMicros64(&out, &c.clocks), c.micros) << c.clocks;
  }
  // 4294968 * 1000 is 4294968000, which is 704 above 2^32: the 32-bit slot returns 704 and the
  // 64-bit slot keeps the whole product.
  const uint32_t thousand = 1000, below = 999, wraps = 4294968;
  EXPECT_EQ(engine_->ClocksToMicros32(&thousand), 1u);
  EXPECT_EQ(engine_->ClocksToMicros32(&below), 0u);
  EXPECT_EQ(engine_->MicrosToClocks32(&wraps), 704u);
  const Time64 wide = MakeTime64(wraps);
  Time64 out;
  EXPECT_EQ(ToU64(*engine_->MicrosToClocks64(&out, &wide)), 4294968000u);
}

TEST_F(ConversionsTest, MicrosToClocksMatchesMultiplication) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 100000; ++i) {
    const uint64_t us = random() >> (random() % 64);
    const uint32_t us32 = static_cast<uint32_t>(us);
    const Time64 in = FromU64(us);
    Time64 out, outAlt;
    ASSERT_EQ(engine_->MicrosToClocks64(&out, &in), &out);
    ASSERT_EQ(engine_->MicrosToClocks64Alt(&outAlt, &in), &outAlt);
    // Both sides wrap modulo 2^64 once us exceeds 18446744073709551, and the 32-bit products below
    // wrap modulo 2^32.
    ASSERT_EQ(ToU64(out), us * 1000) << us;
    ASSERT_EQ(ToU64(outAlt), us * 1000) << us;
    ASSERT_EQ(engine_->MicrosToClocks32(&us32), us32 * 1000u) << us32;
    ASSERT_EQ(engine_->MicrosToClocks32Alt(&us32), us32 * 1000u) << us32;
    ASSERT_EQ(engine_->ClocksToMicros32(&us32), us32 / 1000u) << us32;
    ASSERT_EQ(engine_->ClocksToMicros32Alt(&us32), us32 / 1000u) << us32;
  }
}

// The unrolled multiplication by a constant gives the loop's product.
TEST(TimeMul32By, MatchesTheShiftAndAddLoop) {
  std::mt19937_64 random(99);
  for (int i = 0; i < 10000; ++i) {
    const Time64 x = FromU64(random());
    // The multipliers differ in their set bits: a mixed pattern, the lowest alone, all 32, the two
    // outermost, and none, whose product is compared with zero directly.
    ASSERT_TRUE(TimeEqual(TimeMul32By<1000>(x), TimeMul32(x, 1000)));
    ASSERT_TRUE(TimeEqual(TimeMul32By<1>(x), TimeMul32(x, 1)));
    ASSERT_TRUE(TimeEqual(TimeMul32By<0xFFFFFFFFu>(x), TimeMul32(x, 0xFFFFFFFFu)));
    ASSERT_TRUE(TimeEqual(TimeMul32By<0x80000001u>(x), TimeMul32(x, 0x80000001u)));
    ASSERT_TRUE(TimeEqual(TimeMul32By<0>(x), Time64{0, 0}));
  }
}

// Global to local floors at 0 in the time ordering; local to global wraps.
TEST_F(ConversionsTest, LocalAndGlobalConversions) {
  const uint64_t never = ToU64(kTimeNever);
  // An input with high word 0xFFFFFFFF becomes local 0, although as an unsigned number it is far
  // above the offset. kTimeNever, with high word 0xFFFFFFFE, is still subtracted from normally,
  // and adding 2 to it carries: 0xFFFFFFFEFFFFFFFF + 2 = 0xFFFFFFFF00000001.
  struct Case {
    uint64_t offset, in, toGlobal, toLocal;
  } cases[] = {
      {5000, 5000, 10000, 0},
      {5000, 4999, 9999, 0},
      {5000, 5001, 10001, 1},
      {5000, 0xFFFFFFFF00001388ull, 0xFFFFFFFF00002710ull, 0},
      {2, never, 0xFFFFFFFF00000001ull, never - 2},
      {0, 123, 123, 123},
      {0x100000000ull, 0x100000005ull, 0x200000005ull, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " in " << c.in);
    // A new engine for each case, since offsets add up: on the old one the second case would
    // convert with 10000, not 5000.
    StartEngine(1000000000);
    UseOffset(c.offset);
    const Time64 in = FromU64(c.in);
    using Slot = Time64* (TimingEngine::*)(Time64*, const Time64*);
    for (Slot toGlobal : {&TimingEngine::LocalToGlobal, &TimingEngine::LocalToGlobalImpl,
                          &TimingEngine::LocalToGlobalAlt, &TimingEngine::LocalToGlobalImplAlt}) {
      Time64 out;
      EXPECT_EQ((engine_->*toGlobal)(&out, &in), &out);
      EXPECT_EQ(ToU64(out), c.toGlobal);
    }
    for (Slot toLocal : {&TimingEngine::GlobalToLocal, &TimingEngine::GlobalToLocalImpl,
                         &TimingEngine::GlobalToLocalAlt, &TimingEngine::GlobalToLocalImplAlt}) {
      Time64 out;
      EXPECT_EQ((engine_->*toLocal)(&out, &in), &out);
      EXPECT_EQ(ToU64(out), c.toLocal);
    }
  }
}

// The converting slots write through out only after reading in, so the two
// may be the same Time64.
TEST_F(ConversionsTest, OutMayBeTheInput) {
  UseOffset(10);
  Time64 t = MakeTime64(25);
  engine_->LocalToGlobal(&t, &t);
  EXPECT_EQ(ToU64(t), 35u);
  engine_->GlobalToLocalAlt(&t, &t);
  EXPECT_EQ(ToU64(t), 25u);
  engine_->MicrosToClocks64Alt(&t, &t);
  EXPECT_EQ(ToU64(t), 25000u);
  uint64_t clocks = 25999;
  engine_->ClocksToMicros64Alt(&clocks, &clocks);
  EXPECT_EQ(clocks, 25u);
}

TEST_F(ConversionsTest, TimeUnitsPerSecond) {
  // Both words start nonzero, so a high word left unwritten would show.
  Time64 out{1, 1};
  EXPECT_EQ(engine_->GetTimeUnitsPerSecond(&out), &out);
  EXPECT_EQ(ToU64(out), 1000000000u);
}

TEST_F(ConversionsTest, CopyStateCopiesZerosOnly) {
  // The 0xAB fill tells untouched bytes from written zeros, and the 64 bytes past the area catch a
  // copy that runs too far. A second argument of 0 writes 16 bytes, 7 the whole area.
  std::vector<unsigned char> buffer(kStateAreaBytes + 64, 0xAB);
  engine_->CopyState(buffer.data(), 0);
  for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], i < 16 ? 0 : 0xAB) << i;
  std::memset(buffer.data(), 0xAB, buffer.size());
  engine_->CopyState(buffer.data(), 7);
  for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], i < kStateAreaBytes ? 0 : 0xAB) << i;
}

// Forwarding slots reach their targets through the object's table.
class OverridingEngine : public QpcTimingEngine {
 public:
  using QpcTimingEngine::QpcTimingEngine;
  // Each conversion override yields its own slot number, so the result of a forwarding call tells
  // which slot it reached.
  Time64* LocalToGlobalImpl(Time64* out, const Time64*) override { return Mark(out, 16); }
  Time64* GlobalToLocalImpl(Time64* out, const Time64*) override { return Mark(out, 18); }
  Time64* MicrosToClocks64(Time64* out, const Time64*) override { return Mark(out, 20); }
  uint32_t MicrosToClocks32(const uint32_t*) override { return 19; }
  uint32_t ClocksToMicros32(const uint32_t*) override { return 21; }
  uint64_t* ClocksToMicros64(uint64_t* out, const uint64_t*) override {
    *out = 22;
    return out;
  }
  void GetLastLocalTimeImpl(Time64* out) override { Mark(out, 47); }
  void GetLastGlobalTimeImpl(Time64* out) override { Mark(out, 49); }
  void Recalibrate(double mhz) override { recalibratedTo = mhz; }
  double recalibratedTo = 0;

 protected:
  ~OverridingEngine() = default;  // through Destroy only

 private:
  static Time64* Mark(Time64* out, uint32_t slot) {
    *out = MakeTime64(slot);
    return out;
  }
};

TEST(ForwardingSlots, ReachOverriddenTargets) {
  // Built directly, because start-up would not create this derived class.
  auto* engine = platform::CreateObject<OverridingEngine>(ReadTestCount);
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->AllocateRecords());
  TimingEngine* e = engine;
  const Time64 in = MakeTime64(1);
  const uint32_t in32 = 1;
  const uint64_t in64 = 1;
  Time64 out;
  uint64_t out64;
  EXPECT_EQ(e->LocalToGlobal(&out, &in)->lo, 16u);
  EXPECT_EQ(e->LocalToGlobalAlt(&out, &in)->lo, 16u);
  EXPECT_EQ(e->LocalToGlobalImplAlt(&out, &in)->lo, 16u);
  EXPECT_EQ(e->GlobalToLocal(&out, &in)->lo, 18u);
  EXPECT_EQ(e->GlobalToLocalAlt(&out, &in)->lo, 18u);
  EXPECT_EQ(e->GlobalToLocalImplAlt(&out, &in)->lo, 18u);
  EXPECT_EQ(e->MicrosToClocks32Alt(&in32), 19u);
  EXPECT_EQ(e->MicrosToClocks64Alt(&out, &in)->lo, 20u);
  EXPECT_EQ(e->ClocksToMicros32Alt(&in32), 21u);
  EXPECT_EQ(*e->ClocksToMicros64Alt(&out64, &in64), 22u);
  e->GetLastLocalTime(&out);
  EXPECT_EQ(out.lo, 47u);
  e->GetLastGlobalTime(&out);
  EXPECT_EQ(out.lo, 49u);
  e->SetCounterFrequencyHz(2500000.0);
  // SetCounterFrequencyHz takes hertz and hands megahertz to the overridden Recalibrate: 2,500,000
  // arrives as 2.5. The value is read before Destroy ends the object.
  EXPECT_DOUBLE_EQ(engine->recalibratedTo, 2.5);
  e->Destroy(1);
}

}  // namespace
}  // namespace quvane::testing
