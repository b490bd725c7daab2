// The C library's allocator, replaced for this whole test process: the n-th
// allocation after RefuseAllocation(n) fails, as a machine out of memory
// refuses it. Every allocator underneath (operator new, stdio, the C++
// runtime) comes here, not only quvane's own seam.
#ifndef QUVANE_TESTS_CONFIG_REFUSING_MALLOC_H
#define QUVANE_TESTS_CONFIG_REFUSING_MALLOC_H

#include <cstdint>

namespace quvane::testing {

// n >= 0: refuse the n-th allocation from now (0: the next); -1: refuse none.
void RefuseAllocation(int64_t n);
// Allocations asked for since the last RefuseAllocation.
int64_t AllocationsSinceArmed();

}  // namespace quvane::testing

#endif
