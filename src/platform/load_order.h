// Ordering a counter read against the loads around it, from what the
// instruction set guarantees rather than from how long a processor takes.
// x86-64 only, as the counter readers are; a port names its own forms
// (ARM64: the counter read behind an isb, and the same address dependency,
// which its memory model orders architecturally).
#ifndef QUVANE_PLATFORM_LOAD_ORDER_H
#define QUVANE_PLATFORM_LOAD_ORDER_H

#include <cstdint>

#include <emmintrin.h>

#if !defined(__x86_64__)
#error "load_order.h: the counter's ordering is written for x86-64"
#endif

namespace quvane::platform {

// p, made to depend on value: a load through the result cannot be performed
// before value has been computed, since a processor cannot load from an
// address it does not yet have. With a counter value this keeps the load
// after the counter read without a fence: rdtsc (and rdtscp) let later
// instructions begin before the counter is read, but not ones that need its
// result. The "and" with 0 is not one of the idioms (xor or sub of a
// register with itself) that a processor recognises as independent of the
// register's value. Assumes no prediction of load addresses, which no
// x86-64 processor makes.
template <typename T>
inline T* DependentOn(T* p, uint64_t value) {
  uint64_t zero = value;
  asm("andq $0, %0" : "+r"(zero));
  return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) + zero);
}

// Before a counter read that must come after every earlier store is visible
// to all processors: MFENCE waits for the stores and LFENCE for the MFENCE,
// the sequence Intel prescribes immediately before an RDTSC that follows
// stores; it holds whatever fence the counter read has of its own.
inline void StoresVisibleBeforeCounterRead() {
  _mm_mfence();
  _mm_lfence();
}

}  // namespace quvane::platform

#endif
