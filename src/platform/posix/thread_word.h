// The thread word as a thread_local of the initial-exec model: one load from
// the thread pointer, also in a library that is loaded with dlopen (glibc
// keeps room for a few such words).
#ifndef QUVANE_PLATFORM_POSIX_THREAD_WORD_H
#define QUVANE_PLATFORM_POSIX_THREAD_WORD_H

#include <cstdint>

namespace quvane::platform {

extern constinit thread_local uintptr_t tThreadWord __attribute__((tls_model("initial-exec")));

inline uintptr_t ThreadWord() { return tThreadWord; }
inline void SetThreadWord(uintptr_t value) { tThreadWord = value; }
// One instruction: a signal handler of the thread finds the old value or the new.
inline uintptr_t ExchangeThreadWord(uintptr_t value) { return __atomic_exchange_n(&tThreadWord, value, __ATOMIC_RELAXED); }

}  // namespace quvane::platform

#endif
