// Per-thread records of writes in progress, so that a ring's storage is never
// released or read while a write may still store into it, without making
// writes wait. A record's index also names its thread's sub-ring of ring 0 in
// every engine.
#ifndef QUVANE_LOG_WRITE_RECORDS_H
#define QUVANE_LOG_WRITE_RECORDS_H

#include <atomic>
#include <cstdint>

#include "platform/thread_word.h"

namespace quvane {

// A thread's mark: the low word counts the writes the thread is inside (a
// write in a signal handler nests in the one it interrupted), the high word
// the outermost writes it has begun. A write is in progress while the low
// word is not 0. Only the owning thread (and its signal handlers) changes it.
inline constexpr uint64_t kOutermostWrite = uint64_t{1} << 32;
// A cache line each: every write stores its thread's mark.
struct alignas(64) WriteRecord {
  std::atomic<uint64_t> mark;
  std::atomic<uint32_t> taken;
  uint32_t index;  // 0, 1, 2 ... in order of allocation; a record keeps it for life
  WriteRecord* next;
};

// The thread's word holds its record's address with the release generation
// in the top 16 bits (the generation's tag): a record from before the last
// ReleaseWriteRecords is gone and not used. User-space addresses fit in the
// low 48 bits.
inline constexpr unsigned kGenerationShift = 48;
inline constexpr uintptr_t kAddressBits = (uintptr_t{1} << kGenerationShift) - 1;
extern std::atomic<uint64_t> gWriteRecordTag;
// Readies what taking a record needs (the thread-end notice, the fork
// handler), so that taking one allocates nothing and takes no lock; called
// by every engine's creation, before any write can reach it.
void PrepareWriteRecords();
// Takes a free record for the calling thread from the library's own table;
// null when none is free. The thread gives it back when it ends. While it is
// taken the thread's word says so: a signal handler's write that interrupts
// it takes none (see TakingWriteRecord), and one that came just before the
// word said so has completed its own, which is then the thread's.
WriteRecord* AcquireWriteRecord();
// Whether the calling thread is inside AcquireWriteRecord: the caller is a
// signal handler's write interrupting it. The tag is loaded relaxed here and
// in RecordOfWord: it changes only at detach, when no write runs.
inline bool TakingWriteRecord() {
  return platform::ThreadWord() == gWriteRecordTag.load(std::memory_order_relaxed);
}
// The record a thread word names, if it was taken since records were last
// released; null otherwise. The word less the tag is the record's address; a
// word of another generation, or none, leaves high bits set (or 0), and the
// word of a thread taking its record leaves 0.
inline WriteRecord* RecordOfWord(uintptr_t word) {
  const uintptr_t address = word ^ gWriteRecordTag.load(std::memory_order_relaxed);
  if (address - 1 < kAddressBits) [[likely]] return reinterpret_cast<WriteRecord*>(address);
  return nullptr;
}
// The calling thread's record, if it has one.
inline WriteRecord* TakenWriteRecord() { return RecordOfWord(platform::ThreadWord()); }
// The calling thread's record, taken on its first write.
inline WriteRecord* ThreadWriteRecord() {
  WriteRecord* record = TakenWriteRecord();
  return record ? record : AcquireWriteRecord();
}
// Seam for tests: calls observer (null: none) on an ending thread between
// the clearing of its word and the give-back of its record.
void ObserveThreadEnd(void (*observer)());
// Frees every record and stops the thread-end notices, so the code can be
// unloaded. Runs at module detach, when no write may be in progress.
void ReleaseWriteRecords();

// Whether waiters (Resize, Destroy) call the process-wide barrier, so that a
// write's mark needs no fence of its own. Fixed at load; false (writes fence)
// until then.
extern const bool gWaitersUseProcessBarrier;

// Marks a write in progress on the calling thread for as long as it lives.
// Every load the write makes after the mark (enabled, the bank, ring storage)
// is ordered after it: whoever turns logging off or flips the bank and then
// looks at the marks either sees this one or is seen by those loads. The
// mark and the waiter's process-wide barrier are an asymmetric fence (as
// with membarrier): the light side is in the writer, a plain store and a
// compiler barrier; the heavy side is the barrier in WaitForWritesInProgress
// (Resize, Clear, Destroy), which runs a full fence on every thread of the
// process. Where there is no barrier the mark is a sequentially consistent
// read-modify-write instead, and the order is the single total order of it,
// the writer's loads after it and the waiter's stores and loads. A signal handler's write
// nested in this one leaves the mark as it found it, so the write ends by
// storing the value it began with less one, taken from a register rather than
// loaded back. A handler that writes between the mark's load and its store
// also leaves it as it found it, and a waiter that saw the handler's mark then
// waits for this write too, which is only longer.
//
// A write against a Resize, with the barrier:
//
//   writer                                 Resize (or Clear, Destroy)
//   enabled on (relaxed): goes on
//   mark m + 1 (plain store),
//     compiler barrier
//                                          enabled = 0, bank closed (seq_cst)
//                                          process-wide barrier: a full fence
//                                            on the writer's processor, so the
//                                            mark is visible and the writer's
//                                            later loads see the closed bank
//   bank: closed, stores nothing
//   mark m (release)
//                                          loads the mark: m + 1, waits until
//                                            its low word is 0 or its high
//                                            word moved (acquire), then
//                                            changes storage
//
// Had the writer's bank load run before the barrier, it stores into the old
// bank, and the waiter, which then sees the mark, waits for it to end. Not
// promised: a write that overlaps a Resize keeps its entry; it may store it
// into a ring that the Resize then empties. Nor does a failed barrier say
// anything: WaitForWritesInProgress returns false and storage stays.
class WriteInProgress {
 public:
  explicit WriteInProgress(WriteRecord* record) : record_(record) {
    // Relaxed: only this thread (and its handlers, which leave it as found)
    // stores the mark.
    const uint64_t mark = record_->mark.load(std::memory_order_relaxed);
    const uint64_t step = static_cast<uint32_t>(mark) == 0 ? kOutermostWrite + 1 : 1;
    marked_ = mark + step;
    if (gWaitersUseProcessBarrier) [[likely]] {
      // The fence's light side. Release (a plain store on x86-64), pairing
      // with the waiter's acquire loads of the mark: one that sees this
      // outermost write begin has also seen the previous one end. The
      // compiler barrier keeps the loads after it below it in the code; the
      // waiter's barrier orders them on the processor.
      record_->mark.store(marked_, std::memory_order_release);
      std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
      // Pairs with the seq_cst stores of enabled and the bank and the seq_cst
      // loads of the marks in Resize and Destroy.
      record_->mark.fetch_add(step, std::memory_order_seq_cst);
    }
  }
  // Observable: a waiter may now release what the write used. Release,
  // pairing with WaitForWritesInProgress's acquire load: the ring's stores
  // come before whatever the waiter does next.
  ~WriteInProgress() { record_->mark.store(marked_ - 1, std::memory_order_release); }
  // Whether this write interrupted another of its thread (a signal handler's).
  bool Nested() const { return static_cast<uint32_t>(marked_) != 1; }
  WriteInProgress(const WriteInProgress&) = delete;
  WriteInProgress& operator=(const WriteInProgress&) = delete;

 private:
  WriteRecord* record_;
  uint64_t marked_;
};

// Returns once every write that was in progress on entry has ended. Writes
// that begin later are not waited for: the caller has already turned logging
// off or closed the banks (a sequentially consistent store), which those
// writes see after their mark. False, at once, when the process-wide barrier
// failed: no write is then known to have ended, and the caller must keep
// everything a write may use.
bool WaitForWritesInProgress();

}  // namespace quvane

#endif
