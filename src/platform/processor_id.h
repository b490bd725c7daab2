// The processor a thread runs on in one instruction, for choosing a
// per-processor cache line on every read: RDPID returns the processor's
// TSC_AUX, which Linux sets to (node << 12) | processor number and Windows
// (and Wine, which runs on Linux's) to a number of its own per processor; the
// low 12 bits tell the processors apart. No system call, on either system.
#ifndef QUVANE_PLATFORM_PROCESSOR_ID_H
#define QUVANE_PLATFORM_PROCESSOR_ID_H

#include <cstdint>

namespace quvane::platform {

// Whether the processor has RDPID (CPUID leaf 7, ECX bit 22).
bool HasRdpid();

inline uint32_t RdpidProcessor() {
  uint64_t aux;
  asm volatile("rdpid %0" : "=r"(aux));
  return static_cast<uint32_t>(aux & 0xFFFu);
}

}  // namespace quvane::platform

#endif
