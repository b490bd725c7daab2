/*
 * Wraps pthread keys as slots numbered key + 1: 0 is a valid key, so slot 0 can mean that none was
 * created.
 */
#include <pthread.h>

#include "platform/platform.h"

namespace quvane::platform {

ThreadExitSlot CreateThreadExitSlot(void (*onExit)(void* value)) {
  pthread_key_t key;
  return pthread_key_create(&key, onExit) == 0 ? static_cast<ThreadExitSlot>(key) + 1 : 0;
}

void SetThreadExitValue(ThreadExitSlot slot, void* value) {
  pthread_setspecific(static_cast<pthread_key_t>(slot - 1), value);
}

// Deleting the key calls onExit for no thread.
void DeleteThreadExitSlot(ThreadExitSlot slot) { pthread_key_delete(static_cast<pthread_key_t>(slot - 1)); }

}  // namespace quvane::platform
