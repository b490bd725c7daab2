// Loads a shared library at run time and resolves its exports, as a runtime
// module does (dlopen / LoadLibraryA).
#ifndef QUVANE_TOOLS_DYNAMIC_LIBRARY_H
#define QUVANE_TOOLS_DYNAMIC_LIBRARY_H

#include <string>

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary() { Close(); }
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads path; false with Error() set when it cannot be loaded.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }
  // The address of an export, or null.
  void* Symbol(const char* name) const;
  const std::string& Error() const { return error_; }
  // The file the loader actually mapped (after its search), or "" when not open.
  std::string LoadedPath() const;

  // The directory of the running executable, without a trailing separator.
  static std::string ExecutableDirectory();
  // True while the library at path is loaded into the process, by anyone.
  static bool Loaded(const std::string& path);

  template <typename F>
  F Function(const char* name) const {
    return reinterpret_cast<F>(Symbol(name));
  }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

#endif
