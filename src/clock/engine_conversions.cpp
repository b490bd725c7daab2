// Conversion slots: local/global time and microseconds/clocks. Forwarding
// slots call their targets through the object's table.
#include "clock/engine_registers.h"
#include "clock/qpc_timing_engine.h"
#include "time/time64_ops.h"

namespace quvane {

namespace {
// floor(x / 1000) for every 64-bit x with a multiply-high and shifts:
// x / 1000 = (x / 8) / 125, and for y < 2^61, floor(y / 125) is the high
// word of y * ceil(2^68 / 125) shifted right by 4.
constexpr uint64_t kDivide125Reciprocal = 0x20C49BA5E353F7CFull;

constexpr int kGlobalToLocalRounds = 4;

uint64_t DivideBy1000(uint64_t x) {
  return MultiplyHigh(x >> 3, kDivide125Reciprocal) >> 4;
}
}  // namespace

Time64* QpcTimingEngine::LocalToGlobal(Time64* out, const Time64* in) {
  Time64 result;
  LocalToGlobalImpl(&result, in);
  StoreTime(out, result);
  return out;
}

Time64* QpcTimingEngine::LocalToGlobalImpl(Time64* out, const Time64* in) {
  StoreTime(out, TimeAdd(*in, FromU64(OffsetAt(SegmentInUse(), ToU64(*in)))));
  return out;
}

Time64* QpcTimingEngine::GlobalToLocal(Time64* out, const Time64* in) {
  Time64 result;
  GlobalToLocalImpl(&result, in);
  StoreTime(out, result);
  return out;
}

// With a steered offset the local time is found by a few rounds of
// local = global - offset(local): the offset moves by at most a thousandth of
// the local time's error per round, so four rounds are exact to the
// nanosecond after hours at the bounded rate. A constant offset needs one.
Time64* QpcTimingEngine::GlobalToLocalImpl(Time64* out, const Time64* in) {
  const OffsetSegment segment = SegmentInUse();
  Time64 local = TimeSubFloorZero(*in, FromU64(segment.offset));
  const bool rated = segment.rates.before != 0 || segment.rates.after != 0;
  for (int round = 0; rated && round < kGlobalToLocalRounds; ++round) {
    local = TimeSubFloorZero(*in, FromU64(OffsetAt(segment, ToU64(local))));
  }
  StoreTime(out, local);
  return out;
}

uint32_t QpcTimingEngine::MicrosToClocks32(const uint32_t* us) { return *us * 1000u; }

Time64* QpcTimingEngine::MicrosToClocks64(Time64* out, const Time64* us) {
  StoreTime(out, TimeMul32By<1000>(*us));
  return out;
}

uint32_t QpcTimingEngine::ClocksToMicros32(const uint32_t* clocks) { return *clocks / 1000u; }

uint64_t* QpcTimingEngine::ClocksToMicros64(uint64_t* out, const uint64_t* clocks) {
  *out = DivideBy1000(*clocks);
  return out;
}

Time64* QpcTimingEngine::LocalToGlobalAlt(Time64* out, const Time64* in) { return LocalToGlobal(out, in); }
Time64* QpcTimingEngine::LocalToGlobalImplAlt(Time64* out, const Time64* in) { return LocalToGlobalImpl(out, in); }
Time64* QpcTimingEngine::GlobalToLocalAlt(Time64* out, const Time64* in) { return GlobalToLocal(out, in); }
Time64* QpcTimingEngine::GlobalToLocalImplAlt(Time64* out, const Time64* in) { return GlobalToLocalImpl(out, in); }
uint32_t QpcTimingEngine::MicrosToClocks32Alt(const uint32_t* us) { return MicrosToClocks32(us); }
Time64* QpcTimingEngine::MicrosToClocks64Alt(Time64* out, const Time64* us) { return MicrosToClocks64(out, us); }
uint32_t QpcTimingEngine::ClocksToMicros32Alt(const uint32_t* clocks) { return ClocksToMicros32(clocks); }
uint64_t* QpcTimingEngine::ClocksToMicros64Alt(uint64_t* out, const uint64_t* clocks) {
  return ClocksToMicros64(out, clocks);
}

}  // namespace quvane
