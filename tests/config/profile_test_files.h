// Initialisation files that a test writes into the temporary directory (on
// Windows a path under c:/) and removes again.
#ifndef QUVANE_TESTS_CONFIG_PROFILE_TEST_FILES_H
#define QUVANE_TESTS_CONFIG_PROFILE_TEST_FILES_H

#include <filesystem>
#include <fstream>
#include <string>

namespace quvane::testing {

class ProfileFile {
 public:
  ProfileFile(const std::string& name, const std::string& contents)
      : path_(std::filesystem::temp_directory_path() / name) {
    std::ofstream(path_, std::ios::binary) << contents;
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
