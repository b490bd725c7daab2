#include "platform/posix/tsc.h"

#include <cpuid.h>
#include <linux/perf_event.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/small_file.h"

namespace quvane::platform {

namespace {

bool TscIsInvariant() {
  unsigned eax, ebx, ecx, edx;
  return __get_cpuid(0x80000007, &eax, &ebx, &ecx, &edx) && (edx & (1u << 8)) != 0;
}

bool KernelClocksourceIsTsc() {
  char name[32];
  const ssize_t n = ReadSmallFile("/sys/devices/system/clocksource/clocksource0/current_clocksource", name, sizeof name);
  return n == 4 && std::memcmp(name, "tsc\n", 4) == 0;
}

// CPUID leaf 0x15, where it gives both the crystal ratio and the crystal clock.
int64_t FrequencyFromCpuid() {
  if (__get_cpuid_max(0, nullptr) < 0x15) return 0;
  unsigned denominator, numerator, crystalHz, edx;
  __cpuid(0x15, denominator, numerator, crystalHz, edx);
  if (denominator == 0 || numerator == 0 || crystalHz == 0) return 0;
  return static_cast<int64_t>(uint64_t{crystalHz} * numerator / denominator);
}

// The kernel's own TSC-to-nanosecond factors, from the perf_event page of a
// dummy event of this process, where the kernel publishes them.
int64_t FrequencyFromPerfPage() {
  perf_event_attr attr;
  std::memset(&attr, 0, sizeof attr);
  attr.size = sizeof attr;
  attr.type = PERF_TYPE_SOFTWARE;
  attr.config = PERF_COUNT_SW_DUMMY;
  attr.disabled = 1;
  attr.exclude_kernel = 1;
  attr.exclude_hv = 1;
  const long fd = syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0);
  if (fd < 0) return 0;
  int64_t hz = 0;
  const long pageSize = sysconf(_SC_PAGESIZE);
  void* page = mmap(nullptr, static_cast<size_t>(pageSize), PROT_READ, MAP_SHARED, static_cast<int>(fd), 0);
  if (page != MAP_FAILED) {
    const auto* p = static_cast<const perf_event_mmap_page*>(page);
    if (p->cap_user_time && p->time_mult != 0 && p->time_shift < 64)
      hz = static_cast<int64_t>(1e9 * static_cast<double>(uint64_t{1} << p->time_shift) / p->time_mult + 0.5);
    munmap(page, static_cast<size_t>(pageSize));
  }
  close(static_cast<int>(fd));
  return hz;
}

uint64_t MonotonicRawNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// One (TSC, CLOCK_MONOTONIC_RAW) pair: the clock read bracketed by two TSC
// reads, the tightest bracket of several kept, the TSC taken at its middle.
void ReadPair(uint64_t& tsc, uint64_t& ns) {
  uint64_t narrowest = ~uint64_t{0};
  for (int i = 0; i < 8; ++i) {
    const uint64_t before = ReadTscOrdered();
    const uint64_t clock = MonotonicRawNs();
    const uint64_t after = ReadTscOrdered();
    if (after - before < narrowest) {
      narrowest = after - before;
      tsc = before + (after - before) / 2;
      ns = clock;
    }
  }
}

// Two pairs 2 ms apart. Each pair's uncertainty is half its bracket, a few
// tens of nanoseconds, so the rate over 2 ms is known to about 10 ppm at worst
// and better in the usual case. The wait spins: a sleep could overshoot and slow the load.
int64_t FrequencyByCalibration() {
  uint64_t tsc0 = 0, ns0 = 0, tsc1 = 0, ns1 = 0;
  ReadPair(tsc0, ns0);
  while (MonotonicRawNs() - ns0 < 2000000) {
  }
  ReadPair(tsc1, ns1);
  if (ns1 <= ns0 || tsc1 <= tsc0) return 0;
  return static_cast<int64_t>(static_cast<double>(tsc1 - tsc0) * 1e9 / static_cast<double>(ns1 - ns0) + 0.5);
}

}  // namespace

bool TscHasRdtscp() {
  unsigned eax, ebx, ecx, edx;
  return __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) && (edx & (1u << 27)) != 0;
}

int64_t TrustedTscFrequency() {
  if (!TscIsInvariant() || !KernelClocksourceIsTsc()) return 0;
  if (int64_t hz = FrequencyFromCpuid()) return hz;
  if (int64_t hz = FrequencyFromPerfPage()) return hz;
  return FrequencyByCalibration();
}

}  // namespace quvane::platform
