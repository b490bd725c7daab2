/*
 * Defines the atomic words shared across the clock code, each starting at a value that means
 * nothing is set yet.
 */
#include "clock/engine_registers.h"

#include "platform/platform.h"
#include "time/time64_ops.h"

namespace quvane {

std::atomic<QpcTimingEngine*> gTimingEngine{nullptr};
std::atomic<uint32_t> gCpuSpeedMHz{0};
std::atomic<uint32_t> gOffsetGeneration{0};
std::atomic<uint64_t> gNextExpiry{ToU64(kTimeNever)};
std::atomic<uint64_t> gDcRequest{ToU64(kTimeNever)};
std::atomic<int32_t> gProcessorCount{-1};

void ClearEventSourceRegisters() {
  // Two separate stores: a concurrent reader can see one register cleared and the other not.
  gNextExpiry.store(ToU64(kTimeNever), std::memory_order_relaxed);
  gDcRequest.store(ToU64(kTimeNever), std::memory_order_relaxed);
}

// Concurrent first callers may all ask the system; only the first fills the cache.
int32_t CachedProcessorCount() {
  int32_t count = gProcessorCount.load(std::memory_order_relaxed);
  if (count >= 0) return count;
  int32_t expected = -1;
  const int32_t asked = platform::ProcessorCount();
  // A failed exchange loads the winner's count into expected, so if 8 was cached first, a caller
  // holding 4 returns 8. The strong form never fails spuriously, which would return -1.
  return gProcessorCount.compare_exchange_strong(expected, asked, std::memory_order_relaxed) ? asked : expected;
}

}  // namespace quvane
