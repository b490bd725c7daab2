#include "log/write_records.h"

#include <thread>

#include "platform/allocation.h"

namespace quvane {

namespace {

// Records are never freed: a thread that ends gives its record back for the
// next thread, and the list only grows to the largest number of writer
// threads alive at once.
std::atomic<WriteRecord*> gWriteRecords{nullptr};

struct RecordReturn {
  ~RecordReturn() {
    if (tWriteRecord) tWriteRecord->taken.store(0, std::memory_order_release);
    tWriteRecord = nullptr;
  }
};

}  // namespace

constinit thread_local WriteRecord* tWriteRecord = nullptr;

WriteRecord* AcquireWriteRecord() {
  thread_local RecordReturn giveBackAtThreadEnd;
  (void)giveBackAtThreadEnd;
  for (WriteRecord* r = gWriteRecords.load(std::memory_order_acquire); r; r = r->next) {
    uint32_t free = 0;
    if (r->taken.compare_exchange_strong(free, 1, std::memory_order_acquire)) return tWriteRecord = r;
  }
  auto* record = platform::CreateObject<WriteRecord>();
  if (!record) return nullptr;
  record->taken.store(1, std::memory_order_relaxed);
  record->next = gWriteRecords.load(std::memory_order_relaxed);
  while (!gWriteRecords.compare_exchange_weak(record->next, record, std::memory_order_release,
                                              std::memory_order_relaxed)) {
  }
  return tWriteRecord = record;
}

void WaitForWritesInProgress() {
  for (WriteRecord* r = gWriteRecords.load(std::memory_order_acquire); r; r = r->next) {
    const uint64_t seen = r->writes.load(std::memory_order_acquire);
    if ((seen & 1) == 0) continue;
    while (r->writes.load(std::memory_order_acquire) == seen) std::this_thread::yield();
  }
}

}  // namespace quvane
