#include "platform/allocation.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace quvane::platform {

namespace {
std::atomic<int> gAllocationsBeforeFailure{-1};
std::atomic<uint64_t> gAllocationsAttempted{0};
std::atomic<AllocationObserver> gAllocationObserver{nullptr};

// The test seam's counters are relaxed: each is one count, read for its value
// alone, and set by a test before the allocations it counts.
bool AllocationRefused() {
  int n = gAllocationsBeforeFailure.load(std::memory_order_relaxed);
  while (n >= 0) {
    if (gAllocationsBeforeFailure.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return n == 0;
  }
  return false;
}

// The seam every allocation passes: the observer, the count, the injected refusal.
bool AllocationAllowed() {
  // Pairs with the release store in ObserveAllocations.
  if (AllocationObserver observer = gAllocationObserver.load(std::memory_order_acquire)) observer();
  gAllocationsAttempted.fetch_add(1, std::memory_order_relaxed);
  return !AllocationRefused();
}
}  // namespace

void FailAllocationAfter(int n) { gAllocationsBeforeFailure.store(n, std::memory_order_relaxed); }

void ObserveAllocations(AllocationObserver observer) { gAllocationObserver.store(observer, std::memory_order_release); }

uint64_t AllocationsAttempted() { return gAllocationsAttempted.load(std::memory_order_relaxed); }

void* AllocateZeroed(std::size_t bytes) {
  if (!AllocationAllowed()) return nullptr;
  void* p = ::operator new(bytes ? bytes : 1, std::align_val_t{kAllocationAlign}, std::nothrow);
  if (p) std::memset(p, 0, bytes);
  return p;
}

void Release(void* p) { ::operator delete(p, std::align_val_t{kAllocationAlign}); }

void* AllocatePages(std::size_t bytes) {
  if (!AllocationAllowed()) return nullptr;
  return MapZeroedPages(bytes ? bytes : 1);
}

void* ReservePages(std::size_t bytes, std::size_t committed) {
  if (!AllocationAllowed()) return nullptr;
  return ReserveZeroedPages(bytes ? bytes : 1, committed);
}

void ReleasePages(void* p, std::size_t bytes) {
  if (p) UnmapPages(p, bytes ? bytes : 1);
}

}  // namespace quvane::platform
