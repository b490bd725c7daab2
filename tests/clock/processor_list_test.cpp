// The highest processor number Linux may give, from its list of possible
// processors, where numbers can be sparse and reach past the count online.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/platform.h"
#include "platform/posix/processor_list.h"

namespace quvane::platform {
namespace {

TEST(ProcessorList, LimitIsOnePastTheHighestNumber) {
  struct Case {
    const char* list;
    uint32_t limit;
  } cases[] = {
      {"0\n", 1},
      {"0-14\n", 15},
      {"0-3,8-11\n", 12},  // 8 processors, numbered up to 11
      {"0,2,4,6\n", 7},
      {"8-11,0-3\n", 12},
      {"0-4095", 4096},
      {"", 0},
      {"\n", 0},
      {"0-3,\n", 0},
      {"x\n", 0},
      {"0-99999999999\n", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ProcessorNumberLimitOfList(c.list, std::strlen(c.list)), c.limit) << c.list;
}

TEST(ProcessorList, SystemLimitCoversEveryProcessorOnline) {
  EXPECT_GE(ProcessorNumberLimit(), static_cast<uint32_t>(ProcessorCount()));
}

}  // namespace
}  // namespace quvane::platform
