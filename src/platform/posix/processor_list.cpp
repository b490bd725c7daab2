#include "platform/posix/processor_list.h"

namespace quvane::platform {

// Ranges and single numbers separated by commas, ending at a newline or the
// end of the text. Numbers past 2^31 are not a list the kernel writes.
uint32_t ProcessorNumberLimitOfList(const char* text, size_t length) {
  uint32_t limit = 0;
  bool inNumber = false, any = false;
  uint64_t number = 0;
  for (size_t i = 0; i <= length; ++i) {
    const char c = i < length ? text[i] : '\n';
    if (c >= '0' && c <= '9') {
      number = number * 10 + static_cast<uint32_t>(c - '0');
      if (number >= (uint64_t{1} << 31)) return 0;
      inNumber = true;
      continue;
    }
    if (!inNumber || (c != ',' && c != '-' && c != '\n')) return 0;
    if (number + 1 > limit) limit = static_cast<uint32_t>(number + 1);
    inNumber = false;
    any = true;
    number = 0;
    if (c == '\n') break;
  }
  return any ? limit : 0;
}

}  // namespace quvane::platform
