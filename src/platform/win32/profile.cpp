#include <windows.h>

// windows.h maps the name to GetPrivateProfileIntA; ours is the platform function.
#undef GetPrivateProfileInt

#include "platform/platform.h"

namespace quvane::platform {

uint32_t GetPrivateProfileInt(const char* section, const char* key, int32_t defaultValue, const char* path) {
  return ::GetPrivateProfileIntA(section, key, defaultValue, path);
}

const char* ConfigurationFilePath() { return "c:/zx-rt.ini"; }

}  // namespace quvane::platform
