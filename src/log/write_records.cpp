#include "log/write_records.h"

#include <thread>

#include "platform/allocation.h"
#include "platform/platform.h"
#include "platform/thread_word.h"

namespace quvane {

namespace {

// Records are kept for reuse: a thread that ends gives its record back for
// the next thread, so the list only grows to the largest number of writer
// threads alive at once. The notice of a thread's end comes from a platform
// thread-exit slot rather than a thread_local destructor, which would keep
// the library from being unloaded while the thread lives. Nothing here takes
// a lock, so neither a fork nor a thread killed at process exit can leave one
// held.
std::atomic<WriteRecord*> gWriteRecords{nullptr};
std::atomic<uint32_t> gWriteRecordsAllocated{0};
std::atomic<platform::ThreadExitSlot> gThreadExitSlot{0};
std::atomic<bool> gForkHandlerRegistered{false};

// Runs on the ending thread. Its word is cleared too, so a write from a
// later thread-end callback takes a record afresh instead of sharing this one
// with the next thread that takes it.
void GiveBackAtThreadEnd(void* record) {
  static_cast<WriteRecord*>(record)->taken.store(0, std::memory_order_release);
  platform::SetThreadWord(0);
}

// In the child of a fork only the forking thread lives: every other record
// is free, and none of their writes is in progress. The entries they wrote
// stay in their sub-rings, readable like any others.
void FreeOtherThreadsRecordsAfterFork() {
  const uintptr_t own = platform::ThreadWord() & kAddressBits;
  for (WriteRecord* r = gWriteRecords.load(std::memory_order_acquire); r; r = r->next) {
    if (reinterpret_cast<uintptr_t>(r) == own) continue;
    r->mark.store(0, std::memory_order_relaxed);
    r->taken.store(0, std::memory_order_release);
  }
}

platform::ThreadExitSlot ThreadExitSlot() {
  platform::ThreadExitSlot slot = gThreadExitSlot.load(std::memory_order_acquire);
  if (slot) return slot;
  if (!gForkHandlerRegistered.exchange(true, std::memory_order_acq_rel)) {
    platform::CallInForkChild(FreeOtherThreadsRecordsAfterFork);
  }
  const platform::ThreadExitSlot created = platform::CreateThreadExitSlot(GiveBackAtThreadEnd);
  if (created == 0) return 0;
  if (gThreadExitSlot.compare_exchange_strong(slot, created, std::memory_order_acq_rel)) return created;
  platform::DeleteThreadExitSlot(created);
  return slot;
}

// The free record of the lowest index, so that a thread takes a record whose
// sub-ring can exist (indices past the lanes have none) while such a record
// is free, however many threads have come and gone; null when none is free.
WriteRecord* TakeLowestFreeRecord() {
  for (;;) {
    WriteRecord* lowest = nullptr;
    for (WriteRecord* r = gWriteRecords.load(std::memory_order_acquire); r; r = r->next) {
      if (r->taken.load(std::memory_order_relaxed) == 0 && (!lowest || r->index < lowest->index)) lowest = r;
    }
    if (!lowest) return nullptr;
    uint32_t free = 0;
    if (lowest->taken.compare_exchange_strong(free, 1, std::memory_order_acquire)) return lowest;
  }
}

WriteRecord* TakeOrAllocateRecord() {
  if (WriteRecord* r = TakeLowestFreeRecord()) return r;
  auto* record = platform::CreateObject<WriteRecord>();
  if (!record) return nullptr;
  record->taken.store(1, std::memory_order_relaxed);
  record->index = gWriteRecordsAllocated.fetch_add(1, std::memory_order_relaxed);
  record->next = gWriteRecords.load(std::memory_order_relaxed);
  while (!gWriteRecords.compare_exchange_weak(record->next, record, std::memory_order_release,
                                              std::memory_order_relaxed)) {
  }
  return record;
}

}  // namespace

std::atomic<uint64_t> gWriteRecordTag{uint64_t{1} << kGenerationShift};
const bool gWaitersUseProcessBarrier = platform::EnableProcessWideBarrier();

WriteRecord* AcquireWriteRecord() {
  const platform::ThreadExitSlot slot = ThreadExitSlot();
  WriteRecord* record = TakeOrAllocateRecord();
  if (!record) return nullptr;
  const uintptr_t word = reinterpret_cast<uintptr_t>(record) | gWriteRecordTag.load(std::memory_order_relaxed);
  platform::SetThreadWord(word);
  if (platform::ThreadWord() != word) {  // no thread word on this system: no record either
    record->taken.store(0, std::memory_order_release);
    return nullptr;
  }
  if (slot) platform::SetThreadExitValue(slot, record);
  return record;
}

void ReleaseWriteRecords() {
  if (const platform::ThreadExitSlot slot = gThreadExitSlot.exchange(0, std::memory_order_acq_rel)) {
    platform::DeleteThreadExitSlot(slot);
  }
  gWriteRecordTag.fetch_add(uint64_t{1} << kGenerationShift, std::memory_order_relaxed);
  gWriteRecordsAllocated.store(0, std::memory_order_relaxed);
  for (WriteRecord* r = gWriteRecords.exchange(nullptr, std::memory_order_acq_rel); r;) {
    WriteRecord* next = r->next;
    platform::Release(r);
    r = next;
  }
}

// A write seen in progress has ended once its thread is outside every write
// or has begun another outermost one.
bool WaitForWritesInProgress() {
  if (gWaitersUseProcessBarrier && !platform::ProcessWideBarrier()) return false;
  for (WriteRecord* r = gWriteRecords.load(std::memory_order_seq_cst); r; r = r->next) {
    const uint64_t seen = r->mark.load(std::memory_order_seq_cst);
    if (static_cast<uint32_t>(seen) == 0) continue;
    for (;;) {
      const uint64_t now = r->mark.load(std::memory_order_acquire);
      if (static_cast<uint32_t>(now) == 0 || (now >> 32) != (seen >> 32)) break;
      std::this_thread::yield();
    }
  }
  return true;
}

}  // namespace quvane
