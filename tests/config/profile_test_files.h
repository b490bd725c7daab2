// Initialisation files that a test writes into the temporary directory (on
// Windows a path under c:/) and removes again.
#ifndef QUVANE_TESTS_CONFIG_PROFILE_TEST_FILES_H
#define QUVANE_TESTS_CONFIG_PROFILE_TEST_FILES_H

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

namespace quvane::testing {

// A name of this process's own, so that test runs side by side (two build
// trees, say) never read each other's files.
inline std::string ProcessOwnName(const std::string& name) {
  static const std::string token = std::to_string(std::random_device{}());
  return name + "-" + token;
}

class ProfileFile {
 public:
  ProfileFile(const std::string& name, const std::string& contents)
      : path_(std::filesystem::temp_directory_path() / ProcessOwnName(name)) {
    std::ofstream(path_, std::ios::binary) << contents;
  }
  // A sparse file of size bytes: zero bytes the file system does not store,
  // then tail at its end.
  ProfileFile(const std::string& name, uint64_t size, const std::string& tail)
      : path_(std::filesystem::temp_directory_path() / ProcessOwnName(name)) {
    std::ofstream file(path_, std::ios::binary);
    file.seekp(static_cast<std::streamoff>(size - tail.size()));
    file << tail;
  }
  ~ProfileFile() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ProfileFile(const ProfileFile&) = delete;
  ProfileFile& operator=(const ProfileFile&) = delete;
  std::string Path() const { return path_.generic_string(); }

 private:
  std::filesystem::path path_;
};

// The module's configuration file with the given contents, for one test. On
// POSIX a file of this process's own that ZX_RT_INI names. On Windows
// c:/zx-rt.ini itself, written only in a Wine prefix made for the tests
// (build/wine-run marks it), never where the file may be a user's.
class ConfigurationFile {
 public:
  explicit ConfigurationFile(const std::string& contents) {
#if defined(_WIN32)
    written_ = static_cast<bool>(std::ifstream("c:/quvane-test-prefix"));
    if (written_) std::ofstream(kWindowsPath, std::ios::binary) << contents;
#else
    file_.emplace("quvane-zx-rt.ini", contents);
    setenv("ZX_RT_INI", file_->Path().c_str(), 1);
#endif
  }
  ~ConfigurationFile() {
#if defined(_WIN32)
    if (written_) std::remove(kWindowsPath);
#else
    unsetenv("ZX_RT_INI");
#endif
  }
  ConfigurationFile(const ConfigurationFile&) = delete;
  ConfigurationFile& operator=(const ConfigurationFile&) = delete;
  // False where the file may not be written (Windows outside a test prefix).
  bool Written() const { return written_; }

 private:
#if defined(_WIN32)
  static constexpr const char* kWindowsPath = "c:/zx-rt.ini";
#else
  std::optional<ProfileFile> file_;
#endif
  bool written_ = true;
};

}  // namespace quvane::testing

#endif
