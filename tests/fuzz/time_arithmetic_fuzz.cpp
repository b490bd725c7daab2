// Every time operation on arbitrary operands against plain 64-bit and 128-bit
// arithmetic: the ordering, addition, subtraction, the multiplications, the
// long division with its quotient and remainder, and the engine's microsecond
// and offset conversions.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "fuzz_engine.h"
#include "fuzz_input.h"
#include "time/time64_ops.h"
#include "time_model.h"

namespace quvane::fuzz {
namespace {

// Three of the four expectations come from ModelLess: at-least is the negation of a < b, and
// at-most the negation of b < a with the operands swapped. Equality is checked on the raw 64 bits.
void CheckOrdering(uint64_t a, uint64_t b) {
  const Time64 ta = FromU64(a);
  const Time64 tb = FromU64(b);
  FUZZ_CHECK_EQ(TimeLess(ta, tb), ModelLess(a, b), "TimeLess");
  FUZZ_CHECK_EQ(TimeAtLeast(&ta, &tb), !ModelLess(a, b), "TimeAtLeast");
  FUZZ_CHECK_EQ(TimeAtMost(&ta, &tb), !ModelLess(b, a), "TimeAtMost");
  FUZZ_CHECK_EQ(TimeEqual(ta, tb), a == b, "TimeEqual");
}

// The plain sum and difference wrap modulo 2^64, and the time operations must wrap with them:
// 0xFFFFFFFFFFFFFFFF + 1 gives 0, and 0 - 1 gives 0xFFFFFFFFFFFFFFFF.
void CheckSums(uint64_t a, uint64_t b) {
  FUZZ_CHECK_EQ(ToU64(TimeAdd(FromU64(a), FromU64(b))), a + b, "TimeAdd");
  FUZZ_CHECK_EQ(ToU64(TimeSub(FromU64(a), FromU64(b))), a - b, "TimeSub");
  FUZZ_CHECK_EQ(ToU64(TimeSubFloorZero(FromU64(a), FromU64(b))), ModelSubFloorZero(a, b), "TimeSubFloorZero");
}

void CheckProducts(uint64_t x, uint64_t m) {
  // The 32-bit multiplication sees only the low word of m, the 64-bit one all of it: m =
  // 0x100000002 multiplies by 2 in the first.
  const uint32_t m32 = static_cast<uint32_t>(m);
  FUZZ_CHECK_EQ(ToU64(TimeMul32(FromU64(x), m32)), ModelMul(x, m32), "TimeMul32");
  FUZZ_CHECK_EQ(ToU64(TimeMul32By<1000>(FromU64(x))), ModelMul(x, 1000), "TimeMul32By<1000>");
  FUZZ_CHECK_EQ(ToU64(TimeMul64(FromU64(x), FromU64(m))), ModelMul(x, m), "TimeMul64");
}

void CheckDivision(uint64_t a, uint64_t b) {
  // TimeDivide works in place: the dividend goes in where the quotient comes out, the divisor
  // where the remainder does. a and b stay unchanged for the model and the message. A zero divisor
  // is not filtered out: the one-byte input 3 arrives here with a = b = 0.
  Time64 quotient = FromU64(a);
  Time64 remainder = FromU64(b);
  TimeDivide(&quotient, &remainder);
  const ModelQuotient expected = ModelDivide(a, b);
  FUZZ_CHECK(ToU64(quotient) == expected.quotient && ToU64(remainder) == expected.remainder,
             "TimeDivide(0x%016" PRIx64 ", 0x%016" PRIx64 ") gave 0x%016" PRIx64 " rem 0x%016" PRIx64
             ", expected 0x%016" PRIx64 " rem 0x%016" PRIx64,
             a, b, ToU64(quotient), ToU64(remainder), expected.quotient, expected.remainder);
}

void CheckMicroConversions(uint64_t x) {
  QpcTimingEngine* engine = FuzzEngine();
  const uint32_t x32 = static_cast<uint32_t>(x);
  // The product is formed in 64 bits and then cut to 32, so the expected result wraps: 4294968
  // microseconds give 4294968000 - 2^32 = 704.
  FUZZ_CHECK_EQ(engine->MicrosToClocks32(&x32), static_cast<uint32_t>(x32 * 1000ull), "MicrosToClocks32");
  FUZZ_CHECK_EQ(engine->MicrosToClocks32Alt(&x32), static_cast<uint32_t>(x32 * 1000ull), "MicrosToClocks32Alt");
  FUZZ_CHECK_EQ(engine->ClocksToMicros32(&x32), x32 / 1000u, "ClocksToMicros32");
  FUZZ_CHECK_EQ(engine->ClocksToMicros32Alt(&x32), x32 / 1000u, "ClocksToMicros32Alt");
  const Time64 t = FromU64(x);
  Time64 clocks;
  FUZZ_CHECK_EQ(ToU64(*engine->MicrosToClocks64(&clocks, &t)), ModelMul(x, 1000), "MicrosToClocks64");
  FUZZ_CHECK_EQ(ToU64(*engine->MicrosToClocks64Alt(&clocks, &t)), ModelMul(x, 1000), "MicrosToClocks64Alt");
  uint64_t micros = 0;
  // Unsigned division drops the fraction, so 1999 gives 1, and a value with its top bit set counts
  // as large, not as negative.
  FUZZ_CHECK_EQ(*engine->ClocksToMicros64(&micros, &x), x / 1000, "ClocksToMicros64");
  FUZZ_CHECK_EQ(*engine->ClocksToMicros64Alt(&micros, &x), x / 1000, "ClocksToMicros64Alt");
}

void CheckOffsetConversions(uint64_t offset, uint64_t x) {
  // This has to precede the conversions, which use the engine's current offset. The engine
  // outlives the input, so the offset stays set until the next call replaces it.
  SetEngineOffset(offset);
  QpcTimingEngine* engine = FuzzEngine();
  using Conversion = Time64* (QpcTimingEngine::*)(Time64*, const Time64*);
  struct Case {
    Conversion convert;
    uint64_t expected;
    const char* name;
  };
  // Towards global time the sum wraps: x = 5 with an offset of 2^64 - 1 gives 4.
  const Case cases[] = {
      {&QpcTimingEngine::LocalToGlobal, x + offset, "LocalToGlobal"},
      {&QpcTimingEngine::LocalToGlobalImpl, x + offset, "LocalToGlobalImpl"},
      {&QpcTimingEngine::LocalToGlobalAlt, x + offset, "LocalToGlobalAlt"},
      {&QpcTimingEngine::LocalToGlobalImplAlt, x + offset, "LocalToGlobalImplAlt"},
      {&QpcTimingEngine::GlobalToLocal, ModelSubFloorZero(x, offset), "GlobalToLocal"},
      {&QpcTimingEngine::GlobalToLocalImpl, ModelSubFloorZero(x, offset), "GlobalToLocalImpl"},
      {&QpcTimingEngine::GlobalToLocalAlt, ModelSubFloorZero(x, offset), "GlobalToLocalAlt"},
      {&QpcTimingEngine::GlobalToLocalImplAlt, ModelSubFloorZero(x, offset), "GlobalToLocalImplAlt"},
  };
  const Time64 in = FromU64(x);
  for (const Case& c : cases) {
    Time64 out;
    FUZZ_CHECK_EQ(ToU64(*(engine->*c.convert)(&out, &in)), c.expected, c.name);
  }
}

}  // namespace
}  // namespace quvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quvane::fuzz;
  FuzzInput input(data, size);
  while (!input.Empty()) {
    const uint8_t op = input.U8();
    // Separate statements fix which bytes become a and which b; as call arguments their order
    // would be unspecified. The bytes 1, 0, 5, 0, 3 run CheckSums(5, 3).
    const uint64_t a = input.Time();
    const uint64_t b = input.Time();
    switch (op % 6) {
      case 0: CheckOrdering(a, b); break;
      case 1: CheckSums(a, b); break;
      case 2: CheckProducts(a, b); break;
      case 3: CheckDivision(a, b); break;
      case 4: CheckMicroConversions(a); break;
      default: CheckOffsetConversions(a, b); break;
    }
  }
  return 0;
}
