#include <pthread.h>
#include <signal.h>

#include "platform/allocation.h"
#include "platform/platform.h"

namespace quvane::platform {

namespace {

struct ThreadStart {
  void (*entry)(void*);
  void* arg;
};

void* RunThread(void* start) {
  const ThreadStart copy = *static_cast<ThreadStart*>(start);
  Release(start);
  copy.entry(copy.arg);
  return nullptr;
}

}  // namespace

// The thread starts with every signal blocked, so the process's signals go to
// its own threads and never run a handler on the library's thread.
Handle StartThread(void (*entry)(void* arg), void* arg) {
  auto* start = static_cast<ThreadStart*>(AllocateZeroed(sizeof(ThreadStart)));
  if (!start) return nullptr;
  *start = ThreadStart{entry, arg};
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread;
  const int failed = pthread_create(&thread, nullptr, RunThread, start);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (failed) {
    Release(start);
    return nullptr;
  }
  return reinterpret_cast<Handle>(thread);
}

bool ReadyThreadEnd(Handle /*thread*/) { return true; }

bool JoinThread(Handle thread, uint32_t /*ms*/) {
  pthread_join(reinterpret_cast<pthread_t>(thread), nullptr);
  return true;
}

// In a fork's child the thread does not exist, and its id must not be used;
// at process exit it simply ends with the process.
void AbandonThread(Handle /*thread*/) {}

}  // namespace quvane::platform
