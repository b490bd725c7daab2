#include "log/write_records.h"

#include <thread>

#include "platform/platform.h"
#include "platform/thread_word.h"

namespace quvane {

namespace {

// Records come from a table in the library's image, not from the heap, so a
// thread takes one without allocating (a signal handler's write may be the
// one that takes it). Records are kept for reuse: a thread that ends gives
// its record back for the next thread, so the table only fills to the
// largest number of writer threads alive at once. The notice of a thread's
// end comes from a platform thread-exit slot rather than a thread_local
// destructor, which would keep the library from being unloaded while the
// thread lives. Nothing here takes a lock, so neither a fork nor a thread
// killed at process exit can leave one held.
inline constexpr uint32_t kMaxWriteRecords = 4 * 1024;
WriteRecord gRecordTable[kMaxWriteRecords];
std::atomic<WriteRecord*> gWriteRecords{nullptr};
std::atomic<uint32_t> gWriteRecordsAllocated{0};
std::atomic<platform::ThreadExitSlot> gThreadExitSlot{0};
std::atomic<bool> gForkHandlerRegistered{false};
std::atomic<void (*)()> gThreadEndObserver{nullptr};

// Runs on the ending thread. Its word is cleared first, so neither a signal
// handler's write in the middle of this nor a write from a later thread-end
// callback finds the record once another thread may have taken it: such a
// write takes a record afresh.
// The observer's acquire load pairs with ObserveThreadEnd's release store;
// the give-back's release store pairs with the acquire compare-and-swap in
// TakeLowestFreeRecord, so the next thread that takes the record sees its
// mark and lane as this thread left them.
void GiveBackAtThreadEnd(void* record) {
  platform::SetThreadWord(0);
  std::atomic_signal_fence(std::memory_order_seq_cst);  // against this thread's handlers only
  if (void (*observer)() = gThreadEndObserver.load(std::memory_order_acquire)) observer();
  static_cast<WriteRecord*>(record)->taken.store(0, std::memory_order_release);
}

// In the child of a fork only the forking thread lives: every other record
// is free, and none of their writes is in progress. The entries they wrote
// stay in their sub-rings, readable like any others. The list's acquire load
// pairs with the release compare-and-swap that linked each record; the mark
// is cleared relaxed, as the child has no other thread yet; the release
// store of taken pairs with TakeLowestFreeRecord's acquire.
void FreeOtherThreadsRecordsAfterFork() {
  const uintptr_t own = platform::ThreadWord() & kAddressBits;
  for (WriteRecord* r = gWriteRecords.load(std::memory_order_acquire); r; r = r->next) {
    if (reinterpret_cast<uintptr_t>(r) == own) continue;
    r->mark.store(0, std::memory_order_relaxed);
    r->taken.store(0, std::memory_order_release);
  }
}

// The free record of the lowest index, so that a thread takes a record whose
// sub-ring can exist (indices past the lanes have none) while such a record
// is free, however many threads have come and gone; null when none is free.
// taken is loaded relaxed to find a candidate: the compare-and-swap decides,
// and its acquire pairs with the give-back's release store.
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

// The allocation count only hands out indices, so it is relaxed; the record's
// words, stored relaxed, are published by the release compare-and-swap that
// links it, pairing with the acquire (and WaitForWritesInProgress's seq_cst)
// loads of the list.
WriteRecord* TakeOrAllocateRecord() {
  if (WriteRecord* r = TakeLowestFreeRecord()) return r;
  uint32_t index = gWriteRecordsAllocated.load(std::memory_order_relaxed);
  do {
    if (index >= kMaxWriteRecords) return nullptr;
  } while (!gWriteRecordsAllocated.compare_exchange_weak(index, index + 1, std::memory_order_relaxed));
  WriteRecord* record = &gRecordTable[index];
  record->mark.store(0, std::memory_order_relaxed);
  record->taken.store(1, std::memory_order_relaxed);
  record->index = index;
  record->next = gWriteRecords.load(std::memory_order_relaxed);
  while (!gWriteRecords.compare_exchange_weak(record->next, record, std::memory_order_release,
                                              std::memory_order_relaxed)) {
  }
  return record;
}

}  // namespace

std::atomic<uint64_t> gWriteRecordTag{uint64_t{1} << kGenerationShift};
const bool gWaitersUseProcessBarrier = platform::EnableProcessWideBarrier();

// The exchange only elects the caller that registers the fork handler. The
// slot's acquire load pairs with the compare-and-swap that published it.
void PrepareWriteRecords() {
  if (!gForkHandlerRegistered.exchange(true, std::memory_order_acq_rel)) {
    platform::CallInForkChild(FreeOtherThreadsRecordsAfterFork);
  }
  if (gThreadExitSlot.load(std::memory_order_acquire)) return;
  const platform::ThreadExitSlot created = platform::CreateThreadExitSlot(GiveBackAtThreadEnd);
  if (created == 0) return;
  platform::ThreadExitSlot none = 0;
  if (!gThreadExitSlot.compare_exchange_strong(none, created, std::memory_order_acq_rel)) {
    platform::DeleteThreadExitSlot(created);
  }
}

// The word says "taking" (the tag alone, no address) from the exchange until
// the record is whole; a handler's write that ran just before the exchange
// has left a whole record of its own in the word, which the thread keeps.
// The slot's acquire load pairs with PrepareWriteRecords's compare-and-swap.
WriteRecord* AcquireWriteRecord() {
  const uintptr_t taking = gWriteRecordTag.load(std::memory_order_relaxed);
  const uintptr_t previous = platform::ExchangeThreadWord(taking);
  if (previous == taking) return nullptr;  // a handler inside the thread's own taking
  if (WriteRecord* own = RecordOfWord(previous)) {
    platform::SetThreadWord(reinterpret_cast<uintptr_t>(own) | taking);
    return own;
  }
  if (platform::ThreadWord() != taking) return nullptr;  // no thread word on this system: no record either
  WriteRecord* record = TakeOrAllocateRecord();
  if (!record) {
    platform::SetThreadWord(0);
    return nullptr;
  }
  if (const platform::ThreadExitSlot slot = gThreadExitSlot.load(std::memory_order_acquire)) {
    platform::SetThreadExitValue(slot, record);
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);  // the exit value before the word, for a handler
  platform::SetThreadWord(reinterpret_cast<uintptr_t>(record) | taking);
  return record;
}

void ObserveThreadEnd(void (*observer)()) { gThreadEndObserver.store(observer, std::memory_order_release); }

// At detach no thread writes or takes a record, and the loader orders what
// comes after: the tag's step and the records' clearing are relaxed.
void ReleaseWriteRecords() {
  if (const platform::ThreadExitSlot slot = gThreadExitSlot.exchange(0, std::memory_order_acq_rel)) {
    platform::DeleteThreadExitSlot(slot);
  }
  gWriteRecordTag.fetch_add(uint64_t{1} << kGenerationShift, std::memory_order_relaxed);
  for (WriteRecord* r = gWriteRecords.exchange(nullptr, std::memory_order_acq_rel); r;) {
    WriteRecord* next = r->next;
    r->mark.store(0, std::memory_order_relaxed);
    r->taken.store(0, std::memory_order_relaxed);
    r->next = nullptr;
    r = next;
  }
  gWriteRecordsAllocated.store(0, std::memory_order_release);
}

// A write seen in progress has ended once its thread is outside every write
// or has begun another outermost one. The barrier is the asymmetric fence's
// heavy side (see WriteInProgress). The list's load pairs with the release
// compare-and-swap that linked each record: a record linked later was taken
// after the barrier (the link is a locked instruction on x86-64), and its
// write, which marks only then, sees logging off. The first load
// of a mark is seq_cst, pairing with the writer's seq_cst mark where there is
// no barrier; the loads that wait are acquire, pairing with the release
// store that ends the write.
bool WaitForWritesInProgress() {
  if (gWaitersUseProcessBarrier && !platform::ProcessWideBarrier()) return false;
  // Observable: every write that began before here has its mark visible.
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
