#include <windows.h>

#include <atomic>

#include "platform/platform.h"

namespace quvane::platform {

namespace {

// The end of a thread, not of a fiber: the loader's thread-detach notice to
// the image's TLS callbacks comes once, on the ending thread, whatever fibers
// it ran; fiber-local storage would call back at each DeleteFiber, from
// whichever thread deletes the fiber, while the fiber's thread may still use
// the value. One slot at a time: its value in a TLS slot, its callback here.
// The callback is part of the image, so an unloaded image has none.
std::atomic<DWORD> gValueSlot{TLS_OUT_OF_INDEXES};
std::atomic<void (*)(void*)> gOnExit{nullptr};

void NTAPI AtThreadDetach(PVOID, DWORD reason, PVOID) {
  if (reason != DLL_THREAD_DETACH) return;
  // Pair with the release stores in CreateThreadExitSlot (callback first,
  // slot second) and DeleteThreadExitSlot (slot first, callback second).
  void (*onExit)(void*) = gOnExit.load(std::memory_order_acquire);
  const DWORD slot = gValueSlot.load(std::memory_order_acquire);
  if (!onExit || slot == TLS_OUT_OF_INDEXES) return;
  void* value = TlsGetValue(slot);
  if (!value) return;
  TlsSetValue(slot, nullptr);
  onExit(value);
}

}  // namespace

// Listed among the image's TLS callbacks (the .CRT$XL* sections, which the
// runtime's TLS directory spans), in a DLL and in an executable alike.
extern "C" {
__attribute__((section(".CRT$XLQ"), used)) PIMAGE_TLS_CALLBACK quvaneThreadDetachCallback = AtThreadDetach;
}

ThreadExitSlot CreateThreadExitSlot(void (*onExit)(void* value)) {
  if (gValueSlot.load(std::memory_order_acquire) != TLS_OUT_OF_INDEXES) return 0;
  const DWORD index = TlsAlloc();
  if (index == TLS_OUT_OF_INDEXES) return 0;
  gOnExit.store(onExit, std::memory_order_release);
  gValueSlot.store(index, std::memory_order_release);
  return static_cast<ThreadExitSlot>(index) + 1;
}

void SetThreadExitValue(ThreadExitSlot slot, void* value) { TlsSetValue(static_cast<DWORD>(slot - 1), value); }

void DeleteThreadExitSlot(ThreadExitSlot slot) {
  gValueSlot.store(TLS_OUT_OF_INDEXES, std::memory_order_release);
  gOnExit.store(nullptr, std::memory_order_release);
  TlsFree(static_cast<DWORD>(slot - 1));
}

}  // namespace quvane::platform
