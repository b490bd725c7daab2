// The timing engine the fuzz targets convert with: one engine on a counter
// that stands still, made once per process, whose global offset each input sets.
#ifndef QUVANE_TESTS_FUZZ_FUZZ_ENGINE_H
#define QUVANE_TESTS_FUZZ_FUZZ_ENGINE_H

#include <cstdint>
#include <cstdlib>

#include "clock/module_state.h"
#include "clock/qpc_timing_engine.h"
#include "time/time64_ops.h"

namespace quvane::fuzz {

inline uint64_t StillCounter() { return 0; }

inline QpcTimingEngine* FuzzEngine() {
  static QpcTimingEngine* const engine = [] {
    if (InitializeTimingEngine(StillCounter, 10'000'000) != 0) std::abort();
    return gTimingEngine.load();
  }();
  return engine;
}

// Sets the engine's global offset to offset; the read that follows brings the
// engine's record up to date, as every time read does.
inline void SetEngineOffset(uint64_t offset) {
  QpcTimingEngine* engine = FuzzEngine();
  const Time64 delta = FromU64(offset - engine->Record(0).OffsetInUse());
  engine->SetGlobalOffset(&delta);
  Time64 now;
  engine->ReadLocalTimeC(&now);
}

}  // namespace quvane::fuzz

#endif
