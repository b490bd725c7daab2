#include <windows.h>

#include "platform/allocation.h"
#include "platform/platform.h"

namespace quvane::platform {

namespace {

// left is set as the thread's last act in the library's code. In the loader's
// detach the thread itself cannot end while the loader lock is held (its exit
// waits for that lock), so a join waits for either the thread or left.
struct Thread {
  void (*entry)(void*);
  void* arg;
  HANDLE handle;
  HANDLE left;
};

DWORD WINAPI RunThread(void* record) {
  auto* t = static_cast<Thread*>(record);
  t->entry(t->arg);
  ::SetEvent(t->left);
  ::ExitThread(0);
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
