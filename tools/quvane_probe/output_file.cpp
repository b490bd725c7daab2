#include "output_file.h"

#include <cerrno>
#include <cstring>

#include "probe_system.h"

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty()) std::remove(temporary_.c_str());
  temporary_.clear();
}

bool OutputFile::Open(const std::string& path) {
  Discard();
  path_ = path;
  if (IsStandardOutput(path)) return true;
  // The process id keeps two probes writing the same target apart.
  temporary_ = path + ".part-" + std::to_string(ProcessId());
  file_ = std::fopen(temporary_.c_str(), "wb");
  if (file_) return true;
  error_ = "cannot write " + path + ": " + std::strerror(errno);
  temporary_.clear();
  return false;
}

std::string OutputFile::Name() const { return IsStandardOutput(path_) ? "standard output" : path_; }

bool OutputFile::Commit(const std::string& text) {
  FILE* out = IsStandardOutput(path_) ? stdout : file_;
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  int failure = written ? 0 : errno;
  const bool finished = out == stdout ? std::fflush(stdout) == 0 : std::fclose(file_) == 0;
  if (out == stdout) {
    std::clearerr(stdout);  // reported here, not again as a failed report
  } else {
    file_ = nullptr;
  }
  if (!finished && failure == 0) failure = errno;
  bool ok = written && finished;
  std::string reason = ok ? "" : std::strerror(failure);
  if (ok && !temporary_.empty()) {
    ok = MoveIntoPlace(temporary_, path_, reason);
    if (ok) temporary_.clear();
  }
  if (!ok) error_ = "cannot write " + Name() + ": " + reason;
  Discard();
  return ok;
}
