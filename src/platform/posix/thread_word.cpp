/*
 * Defines the word; constinit guarantees that no thread initialises it dynamically.
 */
#include "platform/thread_word.h"

namespace quvane::platform {

constinit thread_local uintptr_t tThreadWord __attribute__((tls_model("initial-exec"))) = 0;

}  // namespace quvane::platform
