/*
 * Implements DynamicLibrary on the dlfcn calls, with handle_ owning one loader reference from Open
 * until Close.
 */
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include "dynamic_library.h"

bool DynamicLibrary::Open(const std::string& path) {
  // Releases a library opened earlier, whose reference would otherwise be lost.
  Close();
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) error_ = dlerror();
  return handle_ != nullptr;
}

void DynamicLibrary::Close() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}

void* DynamicLibrary::Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

std::string DynamicLibrary::LoadedPath() const {
  link_map* map = nullptr;
  if (!handle_ || dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return "";
  return map->l_name;
}

std::string DynamicLibrary::ExecutableDirectory() {
  char path[4096];
  // readlink adds no terminating zero, so the returned length delimits the path.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  const std::string exe(path, static_cast<size_t>(length));
  return exe.substr(0, exe.find_last_of('/'));
}

bool DynamicLibrary::Loaded(const std::string& path) {
  // RTLD_NOLOAD loads nothing but does add a reference when the library is present, hence the
  // dlclose.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}
