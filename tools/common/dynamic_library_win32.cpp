/*
 * Implements DynamicLibrary on the Win32 loader, with handle_ owning one module reference from
 * Open until Close.
 */
#include <windows.h>

#include "dynamic_library.h"

bool DynamicLibrary::Open(const std::string& path) {
  Close();
  handle_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
  if (!handle_) error_ = "LoadLibraryA failed with error " + std::to_string(GetLastError());
  return handle_ != nullptr;
}

void DynamicLibrary::Close() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = nullptr;
}

void* DynamicLibrary::Symbol(const char* name) const {
  return handle_ ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name)) : nullptr;
}

std::string DynamicLibrary::LoadedPath() const {
  char path[MAX_PATH];
  // A null module would name the executable itself, so a closed library skips the call and yields
  // an empty string.
  const DWORD length = handle_ ? GetModuleFileNameA(static_cast<HMODULE>(handle_), path, MAX_PATH) : 0;
  return std::string(path, length);
}

std::string DynamicLibrary::ExecutableDirectory() {
  char path[MAX_PATH];
  const std::string exe(path, GetModuleFileNameA(nullptr, path, MAX_PATH));
  const size_t slash = exe.find_last_of("\\/");
  return slash == std::string::npos ? "." : exe.substr(0, slash);
}

// GetModuleHandleA adds no reference, so there is nothing to free here.
bool DynamicLibrary::Loaded(const std::string& path) { return GetModuleHandleA(path.c_str()) != nullptr; }
