// A few words in a file mapped shared, written by one process and read by
// another after it died: a writer's progress.
#ifndef QUVANE_TESTS_LOGFILE_PROGRESS_MAP_H
#define QUVANE_TESTS_LOGFILE_PROGRESS_MAP_H

#include <atomic>
#include <cstdint>

class ProgressMap {
 public:
  // Maps count words of the file at path, made (zeroed) when it is missing.
  ProgressMap(const char* path, uint32_t count);
  ~ProgressMap();
  ProgressMap(const ProgressMap&) = delete;
  ProgressMap& operator=(const ProgressMap&) = delete;
  // Null when the file could not be mapped.
  std::atomic<uint32_t>* Words() const { return words_; }

 private:
  std::atomic<uint32_t>* words_ = nullptr;
  uint64_t bytes_ = 0;
};

#endif
