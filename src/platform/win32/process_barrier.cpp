#include <windows.h>

#include <tlhelp32.h>

#include "platform/platform.h"

namespace quvane::platform {

namespace {

// Wine's ntdll exports its version; Windows' does not.
bool RunningUnderWine() {
  HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Threads stopped at once: a stop is asynchronous (under Wine a signal
// that the thread takes once it is scheduled), so a batch of them is sent
// before the first is waited for, and the waits overlap.
constexpr int kBatch = 64;

struct StoppedThread {
  HANDLE handle;
  bool suspended;
};

// Reads the context of each thread of the batch, which returns only once
// the thread is stopped: it has left whatever it was running through the
// kernel, so its stores are visible and its later loads come after the
// barrier. Then lets the threads go on. A thread that ended passes too;
// false for one that could be neither stopped nor seen ended.
bool PassBatchThroughKernel(StoppedThread* batch, int count) {
  bool all = true;
  for (int k = 0; k < count; ++k) {
    bool passed = false;
    if (batch[k].suspended) {
      CONTEXT context{};
      context.ContextFlags = CONTEXT_CONTROL;
      passed = ::GetThreadContext(batch[k].handle, &context) != 0;
    }
    if (!passed) passed = ::WaitForSingleObject(batch[k].handle, 0) == WAIT_OBJECT_0;
    all = all && passed;
  }
  for (int k = 0; k < count; ++k) {
    if (batch[k].suspended) ::ResumeThread(batch[k].handle);
    ::CloseHandle(batch[k].handle);
  }
  return all;
}

// The barrier from every other thread of the process stopped; a thread that
// began after the list was taken began after the caller's earlier stores
// were visible. Nothing here allocates while a thread is stopped.
bool StopEveryOtherThread() {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  const DWORD process = ::GetCurrentProcessId(), self = ::GetCurrentThreadId();
  bool all = true;
  StoppedThread batch[kBatch];
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self) continue;
    HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | SYNCHRONIZE, FALSE, entry.th32ThreadID);
    if (!thread) {
      all = all && ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such thread any more
      continue;
    }
    batch[count++] = StoppedThread{thread, ::SuspendThread(thread) != static_cast<DWORD>(-1)};
    if (count == kBatch) {
      all = PassBatchThroughKernel(batch, count) && all;
      count = 0;
    }
  }
  all = PassBatchThroughKernel(batch, count) && all;
  ::CloseHandle(snapshot);
  return all;
}

}  // namespace

// FlushProcessWriteBuffers is Windows' process-wide barrier: it interrupts
// every processor running a thread of the process, which drains that
// processor's writes before the call returns. Wine makes it an empty stub;
// there every other thread of the process is stopped instead, which costs a
// list of the threads and a few server round trips each, waits for each
// thread to be scheduled, and is paid only by the waiters (Resize, Destroy).
bool EnableProcessWideBarrier() { return true; }

bool ProcessWideBarrier() {
  if (RunningUnderWine()) return StopEveryOtherThread();
  ::FlushProcessWriteBuffers();
  return true;
}

}  // namespace quvane::platform
