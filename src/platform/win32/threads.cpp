#include <windows.h>

#include <atomic>

#include "platform/allocation.h"
#include "platform/platform.h"

namespace quvane::platform {

namespace {

// Whether the thread has begun running entry, or never will.
enum : int { kNotBegun, kRunning, kWillNotRun };

// left is set as the thread's last act in the library's code but one. In the
// loader's detach the thread itself cannot end while the loader lock is held
// (its exit waits for that lock), so a join waits for either the thread or left.
struct Thread {
  void (*entry)(void*);
  void* arg;
  HANDLE handle;
  HANDLE left;
  // Decided once, by whichever of RunThread and ReadyThreadEnd swaps it from
  // kNotBegun first (acq_rel: each side sees what the other did before).
  std::atomic<int> state;
  // The reference on the library that ReadyThreadEnd took for the thread:
  // stored (release) before its swap of state, loaded (acquire) by the thread.
  std::atomic<HMODULE> library;
};

// Once the thread has given its reference back no code of the library runs
// on it: FreeLibraryAndExitThread is kernel32's. Without one (a thread left at
// process end) the library is not unmapped under it.
[[noreturn]] void LeaveLibrary(HMODULE library) {
  if (library) ::FreeLibraryAndExitThread(library, 0);
  ::ExitThread(0);
}

DWORD WINAPI RunThread(void* record) {
  auto* t = static_cast<Thread*>(record);
  int expected = kNotBegun;
  if (!t->state.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel)) {
    // ReadyThreadEnd came first and forgot the thread: its record is its own.
    // Its swap came after its store of library, which the failed swap's
    // acquire makes visible here.
    const HMODULE library = t->library.load(std::memory_order_acquire);
    ::CloseHandle(t->left);
    Release(t);
    LeaveLibrary(library);
  }
  t->entry(t->arg);
  // Read before left is set: the joiner may then give the record back. Pairs
  // with the release store in ReadyThreadEnd, which runs before the stop
  // that lets entry return.
  const HMODULE library = t->library.load(std::memory_order_acquire);
  ::SetEvent(t->left);
  LeaveLibrary(library);
}

}  // namespace

Handle StartThread(void (*entry)(void* arg), void* arg) {
  auto* t = CreateObject<Thread>();
  if (!t) return nullptr;
  t->entry = entry;
  t->arg = arg;
  t->left = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  t->handle = t->left ? ::CreateThread(nullptr, 0, RunThread, t, 0, nullptr) : nullptr;
  if (!t->handle) {
    if (t->left) ::CloseHandle(t->left);
    Release(t);
    return nullptr;
  }
  return t;
}

// The reference is taken before the thread can look for it: a thread that has
// not begun finds it when it does, one that runs finds it once entry returns.
bool ReadyThreadEnd(Handle thread) {
  auto* t = static_cast<Thread*>(thread);
  HMODULE library = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&RunThread),
                            &library)) {
    library = nullptr;
  }
  t->library.store(library, std::memory_order_release);
  const HANDLE handle = t->handle;
  int expected = kNotBegun;
  if (!t->state.compare_exchange_strong(expected, kWillNotRun, std::memory_order_acq_rel)) return true;
  ::CloseHandle(handle);
  return false;
}

bool JoinThread(Handle thread, uint32_t ms) {
  auto* t = static_cast<Thread*>(thread);
  HANDLE either[2] = {t->handle, t->left};
  // Only an ended thread, or one past its last act, gives its record back: a
  // wait that fails says nothing of the thread.
  const DWORD ended = ::WaitForMultipleObjects(2, either, FALSE, ms);
  if (ended != WAIT_OBJECT_0 && ended != WAIT_OBJECT_0 + 1) {
    AbandonThread(thread);
    return false;
  }
  ::CloseHandle(t->handle);
  ::CloseHandle(t->left);
  Release(t);
  return true;
}

// The record stays: a thread that still runs may yet read it.
void AbandonThread(Handle thread) { ::CloseHandle(static_cast<Thread*>(thread)->handle); }

}  // namespace quvane::platform
