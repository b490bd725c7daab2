// An export's bytes on their way to a stream, gathered into large writes.
#ifndef QUVANE_PROBE_EXPORT_SINK_H
#define QUVANE_PROBE_EXPORT_SINK_H

#include <cstdio>
#include <string>
#include <string_view>

class ExportSink {
 public:
  explicit ExportSink(std::FILE* out) : out_(out) { buffer_.reserve(kFlushAt + kFlushAt / 4); }

  // A writer appends to Buffer() and then calls MaybeFlush.
  std::string& Buffer() { return buffer_; }
  void MaybeFlush() {
    if (buffer_.size() >= kFlushAt) Flush();
  }
  void Append(std::string_view bytes) {
    buffer_ += bytes;
    MaybeFlush();
  }
  // Writes what is left and flushes the stream; false if any write failed.
  bool Finish() {
    Flush();
    return std::fflush(out_) == 0 && !failed_;
  }

 private:
  static constexpr size_t kFlushAt = 1 << 16;

  void Flush() {
    if (!failed_ && !buffer_.empty()) failed_ = std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size();
    buffer_.clear();
  }

  std::FILE* out_;
  std::string buffer_;
  bool failed_ = false;
};

#endif
