/*
 * Puts the malloc family in front of glibc's __libc_ entry points: Refused counts a request and
 * may fail it, otherwise glibc serves it, so glibc's own free still fits.
 */
#include "refusing_malloc.h"

#include <errno.h>

#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace quvane::testing {
namespace {
std::atomic<int64_t> gBeforeRefusal{-1};
std::atomic<int64_t> gAsked{0};

bool Refused() {
  gAsked.fetch_add(1, std::memory_order_relaxed);
  int64_t n = gBeforeRefusal.load(std::memory_order_relaxed);
  // Armed with 2, two requests lower the count to 0, the third takes it to -1 and is refused, and
  // later ones pass. A failed exchange reloads n, so two threads cannot both claim the 0.
  while (n >= 0 && !gBeforeRefusal.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
  }
  if (n != 0) return false;
  errno = ENOMEM;
  return true;
}
}  // namespace

void RefuseAllocation(int64_t n) {
  gBeforeRefusal.store(n, std::memory_order_relaxed);
  gAsked.store(0, std::memory_order_relaxed);
}

int64_t AllocationsSinceArmed() { return gAsked.load(std::memory_order_relaxed); }

}  // namespace quvane::testing

using quvane::testing::Refused;

extern "C" {
void* malloc(std::size_t n) { return Refused() ? nullptr : __libc_malloc(n); }
void* calloc(std::size_t count, std::size_t n) { return Refused() ? nullptr : __libc_calloc(count, n); }
// On refusal p is untouched and still the caller's to free.
void* realloc(void* p, std::size_t n) { return Refused() ? nullptr : __libc_realloc(p, n); }
void* memalign(std::size_t align, std::size_t n) { return Refused() ? nullptr : __libc_memalign(align, n); }
// Counted once, inside memalign.
void* aligned_alloc(std::size_t align, std::size_t n) { return memalign(align, n); }
int posix_memalign(void** p, std::size_t align, std::size_t n) {
  void* q = memalign(align, n);
  if (!q) return ENOMEM;
  *p = q;
  return 0;
}
}
