#include "platform/file_mapping.h"

#include <windows.h>
#include <sddl.h>
#include <winioctl.h>

#include <atomic>
#include <cstdio>

namespace quvane::platform {

namespace {

std::atomic<char*> gCreatedBase{nullptr};
std::atomic<std::size_t> gCreatedBytes{0};

// A regular file of the caller's at path is kept as path.prev; anything else
// (a directory, a device, a reparse point such as a symbolic link) is refused.
FileRefusal SetAsidePrevious(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileRefusal::kNone
                                                                          : FileRefusal::kCannotCreate;
  }
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) {
    return FileRefusal::kNotRegular;
  }
  char previous[MAX_PATH + 8];
  const int n = std::snprintf(previous, sizeof previous, "%s.prev", path);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof previous) return FileRefusal::kCannotCreate;
  return MoveFileExA(path, previous, MOVEFILE_REPLACE_EXISTING) ? FileRefusal::kNone : FileRefusal::kCannotCreate;
}

// An access list that grants the calling user alone every access, without
// inheritance: "D:P(A;;FA;;;<the user's SID>)". Null when it cannot be made.
PSECURITY_DESCRIPTOR OwnerOnlyDescriptor() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  alignas(8) unsigned char buffer[256];
  DWORD size = 0;
  char* sid = nullptr;
  const bool known = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
                     ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid);
  CloseHandle(token);
  if (!known) return nullptr;
  char text[256];
  const int n = std::snprintf(text, sizeof text, "D:P(A;;FA;;;%s)", sid);
  LocalFree(sid);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text ||
      !ConvertStringSecurityDescriptorToSecurityDescriptorA(text, SDDL_REVISION_1, &descriptor, nullptr)) {
    return nullptr;
  }
  return descriptor;
}

FileRefusal Refuse(HANDLE file, const char* path, FileRefusal why) {
  CloseHandle(file);
  DeleteFileA(path);
  return why;
}

}  // namespace

// CREATE_NEW makes a new file or fails, whatever was put at the path since
// the check; its access list grants the owner alone. Sparse, so the size
// takes no disk until written.
void* CreateMappedFile(const char* path, std::size_t bytes, FileRefusal* why) {
  *why = SetAsidePrevious(path);
  if (*why != FileRefusal::kNone) return nullptr;
  PSECURITY_DESCRIPTOR descriptor = OwnerOnlyDescriptor();
  if (!descriptor) {
    *why = FileRefusal::kCannotCreate;
    return nullptr;
  }
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  const HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &security,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  LocalFree(descriptor);
  if (file == INVALID_HANDLE_VALUE) {
    *why = ::GetLastError() == ERROR_FILE_EXISTS ? FileRefusal::kNotRegular : FileRefusal::kCannotCreate;
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) || GetFileType(file) != FILE_TYPE_DISK) {
    *why = Refuse(file, path, FileRefusal::kNotRegular);
    return nullptr;
  }
  DWORD returned = 0;
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);  // a hint: not every volume has it
  const uint64_t size = bytes;
  const HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                            static_cast<DWORD>(size), nullptr);
  if (!mapping) {
    const DWORD error = ::GetLastError();
    *why = Refuse(file, path, error == ERROR_DISK_FULL ? FileRefusal::kNoSpace : FileRefusal::kCannotMap);
    return nullptr;
  }
  void* base = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, bytes);
  CloseHandle(mapping);  // the view keeps the mapping, and the mapping the file
  CloseHandle(file);
  if (!base) {
    DeleteFileA(path);
    *why = FileRefusal::kCannotMap;
    return nullptr;
  }
  gCreatedBytes.store(bytes, std::memory_order_relaxed);
  gCreatedBase.store(static_cast<char*>(base), std::memory_order_release);
  return base;
}

void CloseCreatedFile(void* base, std::size_t /*bytes*/) {
  gCreatedBase.store(nullptr, std::memory_order_relaxed);
  UnmapViewOfFile(base);
}

bool InCreatedFile(const void* p) {
  const char* base = gCreatedBase.load(std::memory_order_acquire);
  const char* at = static_cast<const char*>(p);
  return base && at >= base && at < base + gCreatedBytes.load(std::memory_order_relaxed);
}

bool CommitFilePages(void* /*p*/, std::size_t /*bytes*/) { return true; }

const void* OpenFileForReading(const char* path, std::size_t* bytes, FileRefusal* why) {
  *why = FileRefusal::kNone;
  const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *why = FileRefusal::kCannotCreate;
    return nullptr;
  }
  LARGE_INTEGER size;
  const HANDLE mapping = GetFileSizeEx(file, &size) && size.QuadPart > 0
                             ? CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr)
                             : nullptr;
  CloseHandle(file);
  const void* base = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
  if (mapping) CloseHandle(mapping);
  if (!base) {
    *why = FileRefusal::kCannotMap;
    return nullptr;
  }
  *bytes = static_cast<std::size_t>(size.QuadPart);
  return base;
}

void CloseFileForReading(const void* base, std::size_t /*bytes*/) { UnmapViewOfFile(base); }

uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

uint64_t CurrentThreadId() { return ::GetCurrentThreadId(); }

// The thread's description is not had cheaply (nor everywhere): the id names it.
void CurrentThreadName(char* name, std::size_t size) {
  if (size != 0) name[0] = '\0';
}

}  // namespace quvane::platform
