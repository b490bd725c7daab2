// Per-thread records of writes in progress, so that a ring's storage is never
// released while a write may still store into it, without making writes wait.
#ifndef QUVANE_LOG_WRITE_RECORDS_H
#define QUVANE_LOG_WRITE_RECORDS_H

#include <atomic>
#include <cstdint>

namespace quvane {

// Odd while its thread is inside a write; each write adds 2 in all. Only the
// owning thread stores it, so entering and leaving are plain stores.
struct WriteRecord {
  std::atomic<uint64_t> writes;
  std::atomic<uint32_t> taken;
  WriteRecord* next;
};

// The calling thread's record, and the release generation it belongs to: a
// record from before the last ReleaseWriteRecords is gone and not used.
extern constinit thread_local WriteRecord* tWriteRecord;
extern constinit thread_local uint32_t tWriteRecordGeneration;
extern std::atomic<uint32_t> gWriteRecordGeneration;
// Takes a free record for the calling thread, or allocates one; null when
// none can be allocated. The thread gives it back when it ends.
WriteRecord* AcquireWriteRecord();
// The calling thread's record, taken on its first write.
inline WriteRecord* ThreadWriteRecord() {
  WriteRecord* record = tWriteRecord;
  if (record && tWriteRecordGeneration == gWriteRecordGeneration.load(std::memory_order_relaxed)) return record;
  return AcquireWriteRecord();
}
// Frees every record and stops the thread-end notices, so the code can be
// unloaded. Runs at module detach, when no write may be in progress.
void ReleaseWriteRecords();

// Marks a write in progress on the calling thread for as long as it lives.
// The claim that follows it (an acq_rel read-modify-write) publishes the mark
// before the write looks at any ring storage.
class WriteInProgress {
 public:
  explicit WriteInProgress(WriteRecord* record) : record_(record) {
    const uint64_t writes = record_->writes.load(std::memory_order_relaxed);
    record_->writes.store(writes + 1, std::memory_order_relaxed);
  }
  ~WriteInProgress() {
    const uint64_t writes = record_->writes.load(std::memory_order_relaxed);
    record_->writes.store(writes + 1, std::memory_order_release);
  }
  WriteInProgress(const WriteInProgress&) = delete;
  WriteInProgress& operator=(const WriteInProgress&) = delete;

 private:
  WriteRecord* record_;
};

// Returns once every write that was in progress on entry has ended. Writes
// that begin later are not waited for; the caller closes the rings first so
// that those store nothing.
void WaitForWritesInProgress();

}  // namespace quvane

#endif
