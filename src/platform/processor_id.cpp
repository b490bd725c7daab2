/*
 * Tests for RDPID through CPUID; without it, RdpidProcessor's instruction faults.
 */
#include "platform/processor_id.h"

#include <cpuid.h>

namespace quvane::platform {

bool HasRdpid() {
  unsigned eax, ebx, ecx, edx;
  return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 22)) != 0;
}

}  // namespace quvane::platform
