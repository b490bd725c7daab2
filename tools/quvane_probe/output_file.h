// An output opened before the work that fills it, so a path that cannot be
// written fails at once and not after a long run. The text goes to a
// temporary file beside the target and is renamed into place only when it is
// all written, so a failed or interrupted run leaves no empty or partial file.
// The name "-" stands for standard output.
#ifndef QUVANE_PROBE_OUTPUT_FILE_H
#define QUVANE_PROBE_OUTPUT_FILE_H

#include <cstdio>
#include <string>

class OutputFile {
 public:
  OutputFile() = default;
  // Removes the temporary file of an output that was never completed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False with Error() set when the temporary file cannot be created.
  bool Open(const std::string& path);
  // Writes text and moves it into place; false with Error() set when any step fails.
  bool Commit(const std::string& text);
  const std::string& Error() const { return error_; }
  // The target as a report names it.
  std::string Name() const;

  static bool IsStandardOutput(const std::string& path) { return path == "-"; }

 private:
  void Discard();

  FILE* file_ = nullptr;
  std::string path_;
  std::string temporary_;
  std::string error_;
};

#endif
