// An output file opened before the work that fills it, so a path that cannot
// be written fails at once and not after a long run.
#ifndef QUVANE_PROBE_OUTPUT_FILE_H
#define QUVANE_PROBE_OUTPUT_FILE_H

#include <cstdio>
#include <string>

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False with Error() set when path cannot be created.
  bool Open(const std::string& path);
  // Writes text and closes the file; false with Error() set when either fails.
  bool WriteAndClose(const std::string& text);
  const std::string& Error() const { return error_; }

 private:
  FILE* file_ = nullptr;
  std::string path_;
  std::string error_;
};

#endif
