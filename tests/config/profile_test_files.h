// Initialisation files that a test writes into the temporary directory (on
// Windows a path under c:/) and removes again.
#ifndef QUVANE_TESTS_CONFIG_PROFILE_TEST_FILES_H
#define QUVANE_TESTS_CONFIG_PROFILE_TEST_FILES_H

#include <cstdint>
#include <filesystem>
#include <fstream>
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

}  // namespace quvane::testing

#endif
