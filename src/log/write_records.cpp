#include "log/write_records.h"

#include <mutex>
#include <thread>

#include "platform/allocation.h"
#include "platform/platform.h"

namespace quvane {

namespace {

// Records are kept for reuse: a thread that ends gives its record back for
// the next thread, so the list only grows to the largest number of writer
// threads alive at once. The notice of a thread's end comes from a platform
// thread-exit slot rather than a thread_local destructor, which would keep
// the library from being unloaded while the thread lives.
std::atomic<WriteRecord*> gWriteRecords{nullptr};
std::mutex gThreadExitLock;
platform::ThreadExitSlot gThreadExitSlot = 0;

// Runs on the ending thread. Its pointer is cleared too, so a write from a
// later thread-end callback takes a record afresh instead of sharing this one
// with the next thread that takes it.
void GiveBackAtThreadEnd(void* record) {
  static_cast<WriteRecord*>(record)->taken.store(0, std::memory_order_release);
  tWriteRecord = nullptr;
}

platform::ThreadExitSlot ThreadExitSlot() {
  std::lock_guard<std::mutex> lock(gThreadExitLock);
  if (gThreadExitSlot == 0) gThreadExitSlot = platform::CreateThreadExitSlot(GiveBackAtThreadEnd);
  return gThreadExitSlot;
}

WriteRecord* TakeOrAllocateRecord() {
  for (WriteRecord* r = gWriteRecords.load(std::memory_order_acquire); r; r = r->next) {
    uint32_t free = 0;
    if (r->taken.compare_exchange_strong(free, 1, std::memory_order_acquire)) return r;
  }
  auto* record = platform::CreateObject<WriteRecord>();
  if (!record) return nullptr;
  record->taken.store(1, std::memory_order_relaxed);
  record->next = gWriteRecords.load(std::memory_order_relaxed);
  while (!gWriteRecords.compare_exchange_weak(record->next, record, std::memory_order_release,
                                              std::memory_order_relaxed)) {
  }
  return record;
}

}  // namespace

constinit thread_local WriteRecord* tWriteRecord = nullptr;
constinit thread_local uint32_t tWriteRecordGeneration = 0;
std::atomic<uint32_t> gWriteRecordGeneration{1};

WriteRecord* AcquireWriteRecord() {
  const platform::ThreadExitSlot slot = ThreadExitSlot();
  WriteRecord* record = TakeOrAllocateRecord();
  if (!record) return nullptr;
  if (slot) platform::SetThreadExitValue(slot, record);
  tWriteRecordGeneration = gWriteRecordGeneration.load(std::memory_order_relaxed);
  return tWriteRecord = record;
}

void ReleaseWriteRecords() {
  std::lock_guard<std::mutex> lock(gThreadExitLock);
  if (gThreadExitSlot) platform::DeleteThreadExitSlot(gThreadExitSlot);
  gThreadExitSlot = 0;
  gWriteRecordGeneration.fetch_add(1, std::memory_order_relaxed);
  for (WriteRecord* r = gWriteRecords.exchange(nullptr, std::memory_order_acq_rel); r;) {
    WriteRecord* next = r->next;
    platform::Release(r);
    r = next;
  }
}

// A write seen in progress has ended once its thread is outside every write
// or has begun another outermost one.
void WaitForWritesInProgress() {
  for (WriteRecord* r = gWriteRecords.load(std::memory_order_seq_cst); r; r = r->next) {
    const uint64_t seen = r->mark.load(std::memory_order_seq_cst);
    if (static_cast<uint32_t>(seen) == 0) continue;
    for (;;) {
      const uint64_t now = r->mark.load(std::memory_order_acquire);
      if (static_cast<uint32_t>(now) == 0 || (now >> 32) != (seen >> 32)) break;
      std::this_thread::yield();
    }
  }
}

}  // namespace quvane
