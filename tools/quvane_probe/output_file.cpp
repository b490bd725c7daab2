#include "output_file.h"

#include <cerrno>
#include <cstring>

OutputFile::~OutputFile() {
  if (file_) std::fclose(file_);
}

bool OutputFile::Open(const std::string& path) {
  path_ = path;
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) error_ = "cannot write " + path + ": " + std::strerror(errno);
  return file_ != nullptr;
}

bool OutputFile::WriteAndClose(const std::string& text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), file_) == text.size();
  const int savedErrno = errno;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (written && closed) return true;
  error_ = "cannot write " + path_ + ": " + std::strerror(written ? errno : savedErrno);
  return false;
}
