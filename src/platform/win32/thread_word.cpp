#include <windows.h>

#include "platform/thread_word.h"

namespace quvane::platform {

std::atomic<uint32_t> gThreadWordSlot{TLS_OUT_OF_INDEXES};

namespace {

// The slot is taken when the library loads and given back when it unloads
// (at process exit the other threads are already gone).
struct TlsSlot {
  TlsSlot() { gThreadWordSlot.store(TlsAlloc(), std::memory_order_relaxed); }
  ~TlsSlot() {
    const uint32_t index = gThreadWordSlot.exchange(TLS_OUT_OF_INDEXES, std::memory_order_relaxed);
    if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
  }
};
TlsSlot gTlsSlot;

}  // namespace

uintptr_t ThreadWordOfExpansionSlot(uint32_t index) {
  if (index == TLS_OUT_OF_INDEXES) return 0;
  const DWORD error = ::GetLastError();
  void* value = TlsGetValue(index);
  ::SetLastError(error);
  return reinterpret_cast<uintptr_t>(value);
}

void SetThreadWord(uintptr_t value) {
  const uint32_t index = gThreadWordSlot.load(std::memory_order_relaxed);
  if (index != TLS_OUT_OF_INDEXES) TlsSetValue(index, reinterpret_cast<void*>(value));
}

}  // namespace quvane::platform
