/*
 * Checks the time type, stored as two 32-bit words, against plain uint64_t arithmetic. Operands
 * enter through T and results come back through ToU64, so expectations are ordinary integers.
 * Stated cases pin the edges: division by zero, and values with high word 0xFFFFFFFF, which order
 * below zero. The fixture at the end runs the operations over pairs of boundary and random
 * operands, keeping those high-word values out of division because their results can differ from /
 * and %.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "time/time64_ops.h"

namespace quvane {
namespace {

constexpr Time64 T(uint64_t v) { return FromU64(v); }

// The ordering as a plain reference: high word 0xFFFFFFFF shifted below zero.
bool ReferenceLess(uint64_t a, uint64_t b) {
  // Values with high word 0xFFFFFFFF map to [0, 2^32), all others above.
  auto key = [](uint64_t v) { return (v >> 32) == 0xFFFFFFFFu ? (v & 0xFFFFFFFFu) : v + (uint64_t{1} << 32); };
  // The largest value outside that group, 0xFFFFFFFEFFFFFFFF, becomes 0xFFFFFFFFFFFFFFFF, so the
  // addition cannot wrap and spoil the order.
  return key(a) < key(b);
}

// TimeDivide works in place: q goes in as the dividend and comes out as the quotient, r goes in as
// the divisor and comes out as the remainder.
std::pair<uint64_t, uint64_t> Divide(uint64_t a, uint64_t b) {
  Time64 q = T(a), r = T(b);
  TimeDivide(&q, &r);
  return {ToU64(q), ToU64(r)};
}

TEST(Time64Layout, MatchesLittleEndianUint64) {
  const uint64_t v = 0x0123456789ABCDEFull;
  Time64 t;
  static_assert(sizeof t == sizeof v);
  std::memcpy(&t, &v, sizeof v);
  EXPECT_EQ(t.lo, 0x89ABCDEFu);
  EXPECT_EQ(t.hi, 0x01234567u);
}

// Dividing by zero gives quotient 0 and the dividend as remainder. A dividend with high word
// 0xFFFFFFFF sorts below an ordinary divisor, so it too comes back whole as the remainder.
TEST(TimeDivide, StatedCases) {
  const uint64_t never = ToU64(kTimeNever);
  struct Case {
    uint64_t a, b, quotient, remainder;
  } cases[] = {
      {1000000, 1000, 1000, 0},
      {999, 1000, 0, 999},
      {1000, 1000, 1, 0},
      {0x100000000ull, 3, 0x55555555, 1},
      {never, 1000, 0x4189374B851EB8ull, 319},
      {never, 1, never, 0},
      {never, never, 1, 0},
      {12345, 0, 0, 12345},
      {0, 0, 0, 0},
      {0xFFFFFFFF00001234ull, 1000, 0, 0xFFFFFFFF00001234ull},
      {0xFFFFFFFF00000000ull, 0, 0, 0xFFFFFFFF00000000ull},
  };
  for (const Case& c : cases) {
    auto [q, r] = Divide(c.a, c.b);
    EXPECT_EQ(q, c.quotient) << c.a << " / " << c.b;
    EXPECT_EQ(r, c.remainder) << c.a << " % " << c.b;
  }
}

// A divisor of at least 0xFFFFFFFF_00000000 gives the exact unsigned result.
TEST(TimeDivide, DivisorWithAllOnesHighWordGivesUnsignedQuotient) {
  // Both 5 and kTimeNever sort above this divisor yet give quotient 0, so the result follows
  // unsigned size, not the time order.
  const uint64_t divisor = 0xFFFFFFFF00000010ull;
  struct Case {
    uint64_t a, quotient, remainder;
  } cases[] = {
      {5, 0, 5},
      {ToU64(kTimeNever), 0, ToU64(kTimeNever)},
      {0xFFFFFFFF00000010ull, 1, 0},
      {0xFFFFFFFFFFFFFFFFull, 1, 0xFFFFFFEFull},
      {0xFFFFFFFF00000001ull, 0, 0xFFFFFFFF00000001ull},
  };
  for (const Case& c : cases) {
    auto [q, r] = Divide(c.a, divisor);
    EXPECT_EQ(q, c.quotient) << std::hex << c.a;
    EXPECT_EQ(r, c.remainder) << std::hex << c.a;
  }
}

TEST(TimeOrdering, StatedCases) {
  const Time64 allOnes = T(0xFFFFFFFFFFFFFFFFull);
  EXPECT_TRUE(TimeLess(allOnes, T(0)));
  EXPECT_TRUE(TimeLess(allOnes, kTimeNever));
  EXPECT_TRUE(TimeLess(T(0xFFFFFFFF00000000ull), T(0xFFFFFFFF00000001ull)));
  for (uint64_t x : std::initializer_list<uint64_t>{0ull, 1ull, 0xFFFFFFFFull, 0x100000000ull, 0xFFFFFFFE00000000ull,
                     ToU64(kTimeNever), 0xFFFFFFFF00000000ull, 0xFFFFFFFFFFFFFFFFull}) {
    const Time64 t = T(x);
    const Time64 zero = T(0);
    EXPECT_EQ(TimeAtLeast(&kTimeNever, &t), 1) << std::hex << x;
    EXPECT_EQ(TimeAtLeast(&t, &t), 1);
    EXPECT_EQ(TimeAtMost(&t, &t), 1);
    if (t.hi == 0xFFFFFFFFu) {
      EXPECT_EQ(TimeAtLeast(&t, &zero), 0) << std::hex << x;
    }
  }
}

TEST(TimeMultiply, StatedCases) {
  // 0xFFFFFFFF * 1000 is 1000 * 2^32 - 1000, so the product must carry into the high word.
  // Doubling kTimeNever loses the bit above the 64th.
  EXPECT_EQ(ToU64(TimeMul32(T(0xFFFFFFFF), 1000)), 0x3E7FFFFFC18ull);
  EXPECT_EQ(ToU64(TimeMul32(kTimeNever, 2)), 0xFFFFFFFDFFFFFFFEull);
  EXPECT_EQ(ToU64(TimeMul32(T(123), 0)), 0u);
}

TEST(TimeSubtract, FloorsAtZero) {
  EXPECT_EQ(ToU64(TimeSubFloorZero(T(10), T(11))), 0u);
  EXPECT_EQ(ToU64(TimeSubFloorZero(T(10), T(10))), 0u);
  EXPECT_EQ(ToU64(TimeSubFloorZero(T(10), T(3))), 7u);
}

// Boundary operands mixed with random ones, every operation against plain
// 64-bit and 128-bit arithmetic.
class Time64Reference : public ::testing::Test {
 protected:
  static std::vector<uint64_t> Operands() {
    std::vector<uint64_t> v = {0, 1, 2, 3, 999, 1000, 1001, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE,
                               0xFFFFFFFF, 0x100000000ull, 0x100000001ull, 0x1FFFFFFFFull,
                               0x8000000000000000ull, 0xFFFFFFFE00000000ull, ToU64(kTimeNever),
                               0xFFFFFFFF00000000ull, 0xFFFFFFFF7FFFFFFFull, 0xFFFFFFFFFFFFFFFFull};
    std::mt19937_64 rng(20261222);
    for (int i = 0; i < 2000; ++i) {
      // With bits from 1 to 64 the shift stays within 0 to 63, and small magnitudes come up as
      // often as large ones. The fixed seed repeats the same operands on each run.
      const int bits = 1 + static_cast<int>(rng() % 64);
      v.push_back(rng() >> (64 - bits));
    }
    return v;
  }
};

TEST_F(Time64Reference, PairwiseAgainstPlainArithmetic) {
  const std::vector<uint64_t> ops = Operands();
  for (uint64_t a : ops) {
    for (uint64_t b : ops) {
      const Time64 ta = T(a), tb = T(b);
      ASSERT_EQ(ToU64(TimeAdd(ta, tb)), a + b);
      ASSERT_EQ(ToU64(TimeSub(ta, tb)), a - b);
      ASSERT_EQ(TimeLess(ta, tb), ReferenceLess(a, b)) << std::hex << a << " " << b;
      // The floor follows the time order, not the unsigned one: 0 is later than
      // 0xFFFFFFFF00000000, so that difference is not floored but wraps to 0x100000000.
      ASSERT_EQ(ToU64(TimeSubFloorZero(ta, tb)), ReferenceLess(a, b) ? 0 : a - b);
      ASSERT_EQ(ToU64(TimeMul64(ta, tb)), a * b);
      ASSERT_EQ(ToU64(TimeMul32(ta, static_cast<uint32_t>(b))), a * static_cast<uint32_t>(b));
      if ((a >> 32) != 0xFFFFFFFFu && (b >> 32) != 0xFFFFFFFFu) {
        auto [q, r] = Divide(a, b);
        ASSERT_EQ(q, b ? a / b : 0) << std::hex << a << " / " << b;
        ASSERT_EQ(r, b ? a % b : a) << std::hex << a << " % " << b;
      }
    }
  }
}

}  // namespace
}  // namespace quvane
