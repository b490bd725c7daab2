#include "platform/platform.h"

namespace quvane::platform {

namespace {
constinit thread_local uintptr_t tThreadWord = 0;
}

uintptr_t ThreadWord() { return tThreadWord; }
void SetThreadWord(uintptr_t value) { tThreadWord = value; }

}  // namespace quvane::platform
