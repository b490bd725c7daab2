// The thread word in a TLS slot taken when the library loads. The first 64
// slots sit in the thread's TEB, at 0x1480 on x64, and are read from there
// inline; TlsGetValue reads the same place but also clears the last error.
#ifndef QUVANE_PLATFORM_WIN32_THREAD_WORD_H
#define QUVANE_PLATFORM_WIN32_THREAD_WORD_H

#include <intrin.h>

#include <atomic>
#include <cstdint>

namespace quvane::platform {

// The slot's index; TLS_OUT_OF_INDEXES when none could be had. Every access
// is relaxed: it is stored while the library loads, before any other thread
// runs the library's code (the loader's lock orders that), and cleared at the
// unload, when none runs it any more.
extern std::atomic<uint32_t> gThreadWordSlot;
inline constexpr uint32_t kTebTlsSlots = 64;
inline constexpr unsigned long kTebTlsSlotsOffset = 0x1480;

// A slot past the TEB's, or none (then 0).
uintptr_t ThreadWordOfExpansionSlot(uint32_t index);

inline uintptr_t ThreadWord() {
  const uint32_t index = gThreadWordSlot.load(std::memory_order_relaxed);
  if (index < kTebTlsSlots) return static_cast<uintptr_t>(__readgsqword(kTebTlsSlotsOffset + index * sizeof(void*)));
  return ThreadWordOfExpansionSlot(index);
}
void SetThreadWord(uintptr_t value);
// Windows has no asynchronous signal handler that could run between the two.
inline uintptr_t ExchangeThreadWord(uintptr_t value) {
  const uintptr_t previous = ThreadWord();
  SetThreadWord(value);
  return previous;
}

}  // namespace quvane::platform

#endif
