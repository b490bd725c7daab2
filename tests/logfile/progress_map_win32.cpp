/*
 * Maps the file through a mapping object; the view alone keeps the memory mapped until the
 * destructor, so both handles are closed early.
 */
#include <windows.h>

#include "progress_map.h"

ProgressMap::ProgressMap(const char* path, uint32_t count) : bytes_(uint64_t{count} * sizeof(uint32_t) + 1) {
  const HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  // Creating the mapping grows a shorter file to bytes_, and the extra byte lets a count of 0
  // still map.
  const HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(bytes_), nullptr);
  CloseHandle(file);
  if (!mapping) return;
  words_ = static_cast<std::atomic<uint32_t>*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, bytes_));
  CloseHandle(mapping);
}

ProgressMap::~ProgressMap() {
  if (words_) UnmapViewOfFile(words_);
}
