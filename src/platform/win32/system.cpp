#include <windows.h>

#include "platform/platform.h"

namespace quvane::platform {

int32_t ProcessorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return static_cast<int32_t>(info.dwNumberOfProcessors);
}

// Processors are numbered across groups: a group's first index is the count
// of processors the earlier groups can hold, so an index never changes when
// a processor is added.
uint32_t ProcessorNumberLimit() {
  const DWORD all = GetMaximumProcessorCount(ALL_PROCESSOR_GROUPS);
  const uint32_t count = static_cast<uint32_t>(ProcessorCount());
  return all > count ? static_cast<uint32_t>(all) : count;
}

namespace {
// Windows has at most a few dozen groups; indices of later groups fold.
constexpr WORD kGroups = 64;
struct GroupStarts {
  uint32_t first[kGroups] = {};
  GroupStarts() {
    const WORD groups = GetMaximumProcessorGroupCount();
    uint32_t next = 0;
    for (WORD g = 0; g < groups && g < kGroups; ++g) {
      first[g] = next;
      next += GetMaximumProcessorCount(g);
    }
  }
};
}  // namespace

// GetCurrentProcessorNumber counts within the caller's group only.
uint32_t CurrentProcessor() {
  static const GroupStarts starts;
  PROCESSOR_NUMBER number;
  GetCurrentProcessorNumberEx(&number);
  return (number.Group < kGroups ? starts.first[number.Group] : 0) + number.Number;
}

void Sleep(uint32_t ms) { ::Sleep(ms); }

uint32_t GetLastError() { return ::GetLastError(); }
void SetLastError(uint32_t code) { ::SetLastError(code); }

uintptr_t SetThreadAffinityMask(Handle thread, uintptr_t mask) {
  return ::SetThreadAffinityMask(thread, mask);
}

}  // namespace quvane::platform
