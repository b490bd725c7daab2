#include <windows.h>

// windows.h maps the names to their A forms; ours are the platform functions.
#undef GetPrivateProfileInt
#undef GetPrivateProfileString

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

std::size_t GetPrivateProfileString(const char* section, const char* key, char* out, std::size_t size,
                                    const char* path) {
  if (size == 0) return 0;
  out[0] = '\0';
  WIN32_FILE_ATTRIBUTE_DATA file;
  if (!path || (GetFileAttributesExA(path, GetFileExInfoStandard, &file) &&
                (uint64_t{file.nFileSizeHigh} << 32 | file.nFileSizeLow) > kProfileFileSizeLimit)) {
    return 0;
  }
  const DWORD room = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(size);
  return ::GetPrivateProfileStringA(section, key, "", out, room, path);
}

const char* ConfigurationFilePath() { return "c:/zx-rt.ini"; }

}  // namespace quvane::platform
