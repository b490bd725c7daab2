#include <intrin.h>
#include <windows.h>

#include "platform/platform.h"

namespace quvane::platform {

namespace {

// The slot is taken when the library loads and given back when it unloads
// (at process exit the other threads are already gone).
struct TlsSlot {
  DWORD index = TlsAlloc();
  ~TlsSlot() {
    if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
  }
};
TlsSlot gThreadWord;

// The first 64 slots sit in the thread's TEB, at 0x1480 on x64; TlsGetValue
// reads the same place but also clears the last error.
constexpr DWORD kTebSlots = 64;
constexpr unsigned long kTebTlsSlotsOffset = 0x1480;

}  // namespace

uintptr_t ThreadWord() {
  const DWORD index = gThreadWord.index;
  if (index < kTebSlots) return static_cast<uintptr_t>(__readgsqword(kTebTlsSlotsOffset + index * sizeof(void*)));
  if (index == TLS_OUT_OF_INDEXES) return 0;
  const DWORD error = ::GetLastError();
  void* value = TlsGetValue(index);
  ::SetLastError(error);
  return reinterpret_cast<uintptr_t>(value);
}

void SetThreadWord(uintptr_t value) {
  if (gThreadWord.index != TLS_OUT_OF_INDEXES) TlsSetValue(gThreadWord.index, reinterpret_cast<void*>(value));
}

}  // namespace quvane::platform
