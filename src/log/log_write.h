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
// every write, and into the counter read that follows it. The engine's
// acquire load pairs with the release store that publishes it at start-up
// (clock/engine_startup.cpp).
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
// The common write: the thread has its record and its lane. It makes no call
// and keeps everything in registers; it leaves by one cold call, with its own
// mark ended, when the thread has no record or lane yet: to
// WriteTakingStorage (per_cpu_log_engine.cpp), the same steps that may also
// take storage. The first load of enabled is relaxed: it decides nothing
// that the mark protects, which MarkedWriteSide decides again after it.
inline void PerCpuLogEngine::Write [[gnu::always_inline]] (uint64_t time, uint32_t code, uint32_t data) {
  if (enabled_.load(std::memory_order_relaxed) == 0) return;
  if (WriteRecord* record = TakenWriteRecord()) [[likely]] {
    WriteInProgress inProgress(record);
    const uint32_t side = MarkedWriteSide(inProgress);
    if (side == kStoreNothing) return;
    if (CpuLog* ring = LaneRingOf(side, record->index)) [[likely]] {
      ring->Put(FromU64(time), code, data);
      return;
    }
  }
  WriteTakingStorage(time, code, data);
}

// The thread's lane has one writer at a time: a signal handler's write that
// interrupted one of its thread's is dropped, and counted (relaxed: a count
// only). The loads after the mark are seq_cst (plain loads on x86-64): they
// pair with the seq_cst stores of enabled and the bank in Resize, Destroy
// and ReadMerged's flip, and are the loads the asymmetric fence orders after
// the mark (see WriteInProgress). The lane's acquire load (LaneRing) pairs
// with AddLane's release stores of the lane's rings.
inline uint32_t PerCpuLogEngine::MarkedWriteSide [[gnu::always_inline]] (const WriteInProgress& inProgress) {
  if (inProgress.Nested()) [[unlikely]] {
    counters_->nestedDropped.fetch_add(1, std::memory_order_relaxed);
    return kStoreNothing;
  }
  if (enabled_.load(std::memory_order_seq_cst) == 0) return kStoreNothing;
  const uint32_t bank = activeBank_.load(std::memory_order_seq_cst);
  if (bank == kBanksClosed) return kStoreNothing;
  return bank != 0 ? 1 : 0;
}

}  // namespace quvane

#endif
