// A writer thread's sub-ring of ring 0, one ring in each bank.
#ifndef QUVANE_LOG_WRITER_LANE_H
#define QUVANE_LOG_WRITER_LANE_H

#include <cstdint>

#include "log/cpu_log.h"

namespace quvane {

// Threads that write at once, each with its own sub-ring; the write of a
// thread past them is dropped (and counted).
inline constexpr uint32_t kMaxWriterLanes = 1024;

// Entries a lane's ring first uses in each bank: one page.
inline constexpr uint32_t kLaneStartEntries = 256;

// The rings of a lane other than lane 0, which is ring 0 of the two banks
// itself: its ring in bank 0 and in bank 1.
struct OwnedWriterLane {
  CpuLog rings[2];
};

}  // namespace quvane

#endif
