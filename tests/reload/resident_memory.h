// The calling process's resident memory, in bytes.
#ifndef QUVANE_TESTS_RELOAD_RESIDENT_MEMORY_H
#define QUVANE_TESTS_RELOAD_RESIDENT_MEMORY_H

#include <cstdint>

uint64_t ResidentBytes();

#endif
