// An output opened before the work that fills it, so a path that cannot be
// written fails at once and not after a long run. Into a regular file, or
// where there is none yet, the text goes to a temporary file beside the
// target (the end of its symbolic links) and is renamed into place only when
// it is all written, so a failed or interrupted run leaves no empty or
// partial file. Anything else (a device, a FIFO, /dev/stdout) is never
// replaced: the text is written straight into it, through standard output
// when that is what standard output writes into. The name "-" stands for
// standard output.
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
  bool throughStandardOutput_ = false;
  std::string path_;
  std::string target_;     // the file the temporary one replaces
  std::string temporary_;  // empty for an output written straight
  std::string error_;
};

#endif
