#include "log/cpu_log.h"

#include <algorithm>

namespace quvane {

// The claims keep adding to the low word; the first claim past the end folds
// it back into 1 ... capacity and adds the laps to wrapCount. Folding keeps the
// claim count modulo capacity, so every claim still maps to its own slot.
uint32_t CpuLog::WrapSlot(uint32_t index, uint32_t ringCapacity) {
  uint64_t current = position.load(std::memory_order_relaxed);
  while ((current & kRingClosed) == 0 && static_cast<uint32_t>(current) > ringCapacity) {
    const uint32_t low = static_cast<uint32_t>(current);
    const uint64_t laps = (low - 1) / ringCapacity;
    const uint64_t wraps = std::min<uint64_t>((current >> 32) + laps, kMaxWrapCount);
    const uint64_t folded = (wraps << 32) | ((low - 1) % ringCapacity + 1);
    if (position.compare_exchange_weak(current, folded, std::memory_order_relaxed)) break;
  }
  return index % ringCapacity;
}

RingState CpuLog::StateAt(uint64_t value) const {
  const uint64_t current = value & ~kRingClosed;
  const uint32_t ringCapacity = capacity.load(std::memory_order_relaxed);
  const uint32_t low = static_cast<uint32_t>(current);
  uint32_t wraps = static_cast<uint32_t>(current >> 32);
  if (low <= ringCapacity) return RingState{low, wraps};
  // Claims ran past the end and the fold has not landed yet.
  wraps = std::min<uint32_t>(wraps + (low - 1) / ringCapacity, kMaxWrapCount);
  return RingState{(low - 1) % ringCapacity + 1, wraps};
}

}  // namespace quvane
