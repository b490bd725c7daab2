// Plain 64-bit (and 128-bit) arithmetic for the time operations: what each
// word-wise operation must give, written without the word-wise code.
#ifndef QUVANE_TESTS_FUZZ_TIME_MODEL_H
#define QUVANE_TESTS_FUZZ_TIME_MODEL_H

#include <cstdint>

namespace quvane::fuzz {

__extension__ typedef unsigned __int128 ModelU128;

// A value's rank in the time ordering: adding 2^32 carries every value whose
// high word is 0xFFFFFFFF out to the bottom and keeps the order of the rest.
constexpr uint64_t OrderRank(uint64_t v) { return v + (uint64_t{1} << 32); }
constexpr bool ModelLess(uint64_t a, uint64_t b) { return OrderRank(a) < OrderRank(b); }

constexpr uint64_t ModelSubFloorZero(uint64_t x, uint64_t y) { return ModelLess(x, y) ? 0 : x - y; }

constexpr uint64_t ModelMul(uint64_t x, uint64_t m) {
  return static_cast<uint64_t>(static_cast<ModelU128>(x) * m);
}

struct ModelQuotient {
  uint64_t quotient;
  uint64_t remainder;
};

// Division by 0 and a dividend below the divisor in the ordering give
// quotient 0 and the dividend; every other pair divides as unsigned numbers.
constexpr ModelQuotient ModelDivide(uint64_t a, uint64_t b) {
  if (b == 0 || ModelLess(a, b)) return {0, a};
  return {a / b, a % b};
}

}  // namespace quvane::fuzz

#endif
