// Zero-filled allocation and release for every object and array that quvane
// owns, with a fault-injection seam so tests can reach the failure paths.
#ifndef QUVANE_PLATFORM_ALLOCATION_H
#define QUVANE_PLATFORM_ALLOCATION_H

#include <cstddef>
#include <cstdint>
#include <new>

namespace quvane::platform {

// Zero-filled storage aligned to a cache line (kAllocationAlign), or null.
inline constexpr std::size_t kAllocationAlign = 64;
void* AllocateZeroed(std::size_t bytes);
void Release(void* p);

// Zeroed pages straight from the system (mmap / VirtualAlloc), for large
// arrays most of which may never be written: a page costs no resident memory
// until it is first stored to. Null when refused. Release with the same size.
void* AllocatePages(std::size_t bytes);
void ReleasePages(void* p, std::size_t bytes);
// The same, of which only the first committed bytes may be stored to until
// CommitPages makes more of them storable: Windows charges the commit only
// for those (on Linux every page is storable, and charged only once
// written). CommitPages is false when the system refuses the commit.
void* ReservePages(std::size_t bytes, std::size_t committed);
bool CommitPages(void* p, std::size_t bytes);
// The machine's physical memory in bytes (0 when unknown).
uint64_t PhysicalMemoryBytes();
// The backend's side of AllocatePages and ReleasePages, without the seam.
void* MapZeroedPages(std::size_t bytes);
void* ReserveZeroedPages(std::size_t bytes, std::size_t committed);
void UnmapPages(void* p, std::size_t bytes);

// Makes the n-th allocation from now (0: the next one) fail; -1: none fails.
void FailAllocationAfter(int n);
// Calls observer (null: none) at the start of every allocation (of objects or pages), on the
// allocating thread, so a test can hold a thread inside one.
using AllocationObserver = void (*)();
void ObserveAllocations(AllocationObserver observer);
// Allocations attempted so far, so a test can aim FailAllocationAfter at each.
uint64_t AllocationsAttempted();

// Allocates and constructs a T, or returns null when the storage is refused.
template <typename T, typename... Args>
T* CreateObject(Args&&... args) {
  static_assert(alignof(T) <= kAllocationAlign);
  void* storage = AllocateZeroed(sizeof(T));
  return storage ? new (storage) T(static_cast<Args&&>(args)...) : nullptr;
}

}  // namespace quvane::platform

#endif
