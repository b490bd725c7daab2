#include <windows.h>

// windows.h maps the name to GetPrivateProfileIntA; ours is the platform function.
#undef GetPrivateProfileInt

#include "platform/platform.h"

namespace quvane::platform {

// A file past the size limit is left unread, as on POSIX: the Windows call
// reads the whole file into memory before it looks for the key.
uint32_t GetPrivateProfileInt(const char* section, const char* key, int32_t defaultValue, const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA file;
  if (path && GetFileAttributesExA(path, GetFileExInfoStandard, &file) &&
      (uint64_t{file.nFileSizeHigh} << 32 | file.nFileSizeLow) > kProfileFileSizeLimit) {
    return static_cast<uint32_t>(defaultValue);
  }
  return ::GetPrivateProfileIntA(section, key, defaultValue, path);
}

const char* ConfigurationFilePath() { return "c:/zx-rt.ini"; }

}  // namespace quvane::platform
