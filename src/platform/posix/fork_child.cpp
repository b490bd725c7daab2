#include <pthread.h>

#include "platform/platform.h"

namespace quvane::platform {

// glibc drops the handlers of a library that dlclose unloads, so a handler
// never outlives its code.
void CallInForkChild(void (*handler)()) { pthread_atfork(nullptr, nullptr, handler); }

}  // namespace quvane::platform
