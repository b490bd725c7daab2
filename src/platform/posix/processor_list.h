// The kernel's lists of processor numbers ("0-3,8-11\n", as in
// /sys/devices/system/cpu/possible), where numbers can be sparse.
#ifndef QUVANE_PLATFORM_POSIX_PROCESSOR_LIST_H
#define QUVANE_PLATFORM_POSIX_PROCESSOR_LIST_H

#include <cstddef>
#include <cstdint>

namespace quvane::platform {

// One past the highest number in the list of length bytes; 0 when the text
// is not such a list.
uint32_t ProcessorNumberLimitOfList(const char* text, size_t length);

}  // namespace quvane::platform

#endif
