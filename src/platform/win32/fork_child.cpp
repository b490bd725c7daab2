#include "platform/platform.h"

namespace quvane::platform {

void CallInForkChild(void (* /*handler*/)()) {}

}  // namespace quvane::platform
