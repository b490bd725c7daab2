// A per-processor line written by the threads that run on its processor, with
// no locked instruction: on Linux in a restartable sequence (inline in the
// posix backend); elsewhere there is none, and callers raise their line by
// compare-and-swap.
#ifndef QUVANE_PLATFORM_OWN_PROCESSOR_LINE_H
#define QUVANE_PLATFORM_OWN_PROCESSOR_LINE_H

#if defined(_WIN32)

#include <atomic>
#include <cstdint>

namespace quvane::platform {

inline bool ProcessHasRestartableSequences() { return false; }
inline bool RaiseOwnProcessorLine(std::atomic<uint64_t>*, uint32_t, uint64_t) { return false; }

}  // namespace quvane::platform

#else
#include "platform/posix/own_processor_line.h"
#endif

#endif
