#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "probe_system.h"

namespace {

namespace fs = std::filesystem;

// A directory of /proc holds descriptors (/dev/stdout and /dev/fd lead there),
// never files of the user's that an output may replace.
bool InProc(const fs::path& dir) {
  const std::string name = dir.generic_string();
  return name == "/proc" || name.starts_with("/proc/");
}

// The file an output to path replaces by renaming: path, or the end of its
// symbolic links, when that is a regular file or nothing yet. Anything else
// (a device, a FIFO, a directory, a descriptor such as /dev/stdout or a
// process substitution's /dev/fd/N) is never replaced: no file, and the
// output is written straight into it. A missing directory is left for the
// open to report.
std::optional<fs::path> FileToReplace(const std::string& path) {
  if (IsDeviceName(path)) return std::nullopt;
  fs::path p = path;
  for (int links = 0; links < 40; ++links) {
    std::error_code error;
    const fs::path dir = fs::canonical(p.has_parent_path() ? p.parent_path() : fs::path("."), error);
    if (error) return p;
    if (InProc(dir)) return std::nullopt;
    p = dir / p.filename();
    const fs::file_status status = fs::symlink_status(p, error);
    if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::regular) return p;
    if (status.type() != fs::file_type::symlink) return std::nullopt;
    const fs::path next = fs::read_symlink(p, error);
    if (error) return std::nullopt;
    p = next.is_absolute() ? next : dir / next;
  }
  return std::nullopt;  // a loop of links: the open reports it
}

}  // namespace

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
  throughStandardOutput_ = IsStandardOutput(path);
  if (throughStandardOutput_) return true;
  if (const std::optional<fs::path> replaced = FileToReplace(path)) {
    target_ = replaced->string();
    // The process id keeps two probes writing the same target apart.
    temporary_ = target_ + ".part-" + std::to_string(ProcessId());
    file_ = std::fopen(temporary_.c_str(), "wb");
  } else if (IsStandardOutputTarget(path)) {
    // Written through standard output itself: a second opening would write
    // from its own position, over the report's lines (or they over it).
    throughStandardOutput_ = true;
    return true;
  } else {
    file_ = std::fopen(path.c_str(), "wb");
  }
  if (file_) return true;
  error_ = "cannot write " + path + ": " + std::strerror(errno);
  temporary_.clear();
  return false;
}

std::string OutputFile::Name() const { return IsStandardOutput(path_) ? "standard output" : path_; }

bool OutputFile::Commit(const std::string& text) {
  FILE* out = throughStandardOutput_ ? stdout : file_;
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
    ok = MoveIntoPlace(temporary_, target_, reason);
    if (ok) temporary_.clear();
  }
  if (!ok) error_ = "cannot write " + Name() + ": " + reason;
  Discard();
  return ok;
}
