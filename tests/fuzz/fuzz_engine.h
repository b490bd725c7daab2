// The timing engine the fuzz targets read and convert with: one engine, made
// once per process, on a counter that stands where the target puts it (0 at
// start, so a count c reads as 100·c ns at 10 MHz), with the global offset
// that each input sets.
#ifndef QUVANE_TESTS_FUZZ_FUZZ_ENGINE_H
#define QUVANE_TESTS_FUZZ_FUZZ_ENGINE_H

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "clock/engine_registers.h"
#include "clock/qpc_timing_engine.h"
#include "time/time64_ops.h"

namespace quvane::fuzz {

inline std::atomic<uint64_t> gFuzzCount{0};
inline uint64_t FuzzCounter() { return gFuzzCount.load(std::memory_order_relaxed); }
inline constexpr uint64_t kNsPerFuzzCount = 100;

inline QpcTimingEngine* FuzzEngine() {
  static QpcTimingEngine* const engine = [] {
    if (InitializeTimingEngine(FuzzCounter, 10'000'000) != 0) std::abort();
    return gTimingEngine.load();
  }();
  return engine;
}

// Sets the engine's global offset to offset; the read that follows brings the
// engine's record up to date, as every time read does.
inline void SetEngineOffset(uint64_t offset) {
  QpcTimingEngine* engine = FuzzEngine();
  const Time64 delta = FromU64(offset - engine->OffsetInUse());
  engine->SetGlobalOffset(&delta);
  Time64 now;
  engine->ReadLocalTimeC(&now);
}

}  // namespace quvane::fuzz

#endif
