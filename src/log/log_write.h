// The write path: a test of enabled, the thread's mark, its lane, four
// stores. Nothing in it waits, and no two threads store to one position.
#ifndef QUVANE_LOG_LOG_WRITE_H
#define QUVANE_LOG_LOG_WRITE_H

#include "clock/engine_registers.h"
#include "clock/qpc_timing_engine.h"
#include "log/per_cpu_log_engine.h"
#include "log/write_records.h"
#include "time/time64_ops.h"

namespace quvane {

// The global time of the module's timing engine; 0 while there is none (before
// start-up, after detach), so an engine that outlives it still logs safely.
// The read's result, which is the time it writes, is taken in a register:
// loading the written copy back would put a store-to-load forwarding into
// every write, and into the counter read that follows it.
inline uint64_t ReadLogTime() {
  QpcTimingEngine* engine = gTimingEngine.load(std::memory_order_acquire);
  if (!engine) return 0;
  Time64 written;
  return engine->ReadGlobalTimeD(&written);
}

// The first test only keeps a write with logging off cheap. The write that
// goes on takes its thread's record (touching nothing of the engine's), is
// marked in progress, and only then tests enabled again, chooses a bank and
// finds its lane, so Resize and Destroy, which change those and then wait for
// marked writes, never release storage under it. The banks stay closed while
// Resize works, even if a client enables logging. ReadMerged waits for no
// write: it takes only what each ring published (see CpuLog).
//
// A write that may take storage (its thread's first, or the first after a
// Resize, which needs a record or a lane) is the out-of-line form; the inline
// form hands over to it with its own mark ended, as its last act, so that the
// common write makes no call and keeps everything in registers. Storage is
// taken only by a thread's outermost write: a write nested in another of its
// thread (a signal handler's) is dropped and counted before it looks for any,
// since the write it interrupted may be taking that storage (and what it
// holds, a lock of the system's allocator included, the handler must not
// wait for).
template <bool kMayTakeStorage>
[[gnu::always_inline]] inline void PerCpuLogEngine::WriteAs(uint64_t time, uint32_t code, uint32_t data) {
  if (enabled_.load(std::memory_order_relaxed) == 0) return;
  WriteRecord* record = kMayTakeStorage ? TakeThreadWriteRecord() : TakenWriteRecord();
  if (record) [[likely]] {
    WriteInProgress inProgress(record);
    // The thread's lane has one writer at a time: a signal handler's write
    // that interrupted one of its thread's is dropped, and counted.
    if (inProgress.Nested()) [[unlikely]] {
      counters_->nestedDropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    if (enabled_.load(std::memory_order_seq_cst) == 0) return;
    const uint32_t bank = activeBank_.load(std::memory_order_seq_cst);
    if (bank == kBanksClosed) return;
    const uint32_t index = record->index;
    const uint32_t side = bank != 0 ? 1 : 0;
    CpuLog* ring = index < kMaxWriterLanes ? LaneRing(side, index) : nullptr;
    if (kMayTakeStorage && !ring) ring = AddLane(index, side);  // past the lanes it only counts the write
    if (ring) [[likely]] {
      ring->Put(FromU64(time), code, data);
      return;
    }
  }
  if (!kMayTakeStorage) WriteTakingStorage(time, code, data);
}

[[gnu::always_inline]] inline void PerCpuLogEngine::Write(uint64_t time, uint32_t code, uint32_t data) {
  WriteAs<false>(time, code, data);
}

}  // namespace quvane

#endif
