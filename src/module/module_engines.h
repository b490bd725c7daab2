// The module frame's own state: the log engine it created and the status words
// it reports. (The timing engine's pointer is the clock's: clock/engine_registers.h.)
#ifndef QUVANE_MODULE_MODULE_ENGINES_H
#define QUVANE_MODULE_MODULE_ENGINES_H

#include <atomic>
#include <cstdint>

namespace quvane {

class PerCpuLogEngine;

// The module's own log engine, from process attach to process detach.
extern std::atomic<PerCpuLogEngine*> gLogEngine;

// The status and real-time-clock words that GetStatus and GetRTCSeconds report;
// nothing in the module changes them.
inline constexpr uint32_t gModuleStatus = 0;
inline constexpr uint32_t gRtcSeconds = 0;

}  // namespace quvane

#endif
