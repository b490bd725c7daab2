// The write path: a test of enabled, a claim of the next slot, the slot's
// ownership, four stores. Nothing in it waits.
#ifndef QUVANE_LOG_LOG_WRITE_H
#define QUVANE_LOG_LOG_WRITE_H

#include "clock/module_state.h"
#include "clock/qpc_timing_engine.h"
#include "log/per_cpu_log_engine.h"
#include "log/write_records.h"

namespace quvane {

// The global time of the module's timing engine; 0 while there is none (before
// start-up, after detach), so an engine that outlives it still logs safely.
inline Time64 ReadLogTime() {
  Time64 now{0, 0};
  if (QpcTimingEngine* engine = gTimingEngine.load(std::memory_order_acquire)) engine->ReadGlobalTimeD(&now);
  return now;
}

// The first test only keeps a write with logging off cheap. The write that
// goes on takes its thread's record (touching nothing of the engine's), is
// marked in progress, and only then tests enabled again and chooses a bank,
// so Resize, Destroy and ReadMerged, which change those and then wait for
// marked writes, never release or read storage under it.
inline void PerCpuLogEngine::Write(const Time64& time, uint32_t code, uint32_t data) {
  if (enabled_.load(std::memory_order_relaxed) == 0) return;
  WriteRecord* record = ThreadWriteRecord();
  if (!record) return;
  WriteInProgress inProgress(record);
  if (enabled_.load(std::memory_order_seq_cst) != 0) Store(time, code, data);
}

// The claim (one fetch_add) gives each write its own slot; the slot's busy
// flag keeps a writer that fell a whole lap behind from mixing its words into
// a newer entry: whichever comes second drops its entry instead.
inline void PerCpuLogEngine::Store(const Time64& time, uint32_t code, uint32_t data) {
  CpuLog& ring = logs_[activeBank_.load(std::memory_order_seq_cst)];
  const uint64_t claimed = ring.position.fetch_add(1, std::memory_order_acq_rel);
  if (claimed & kRingClosed) return;
  const uint32_t capacity = ring.capacity.load(std::memory_order_relaxed);
  const uint32_t index = static_cast<uint32_t>(claimed);
  const uint32_t slot = index < capacity ? index : ring.WrapSlot(index, capacity);
  LogSlot& target = ring.entries.load(std::memory_order_relaxed)[slot];
  uint32_t idle = 0;
  if (!target.busy.compare_exchange_strong(idle, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
    ring.entriesLostToBusySlot.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  target.entry.timeLo.store(time.lo, std::memory_order_relaxed);
  target.entry.timeHi.store(time.hi, std::memory_order_relaxed);
  target.entry.code.store(code, std::memory_order_relaxed);
  target.entry.data.store(data, std::memory_order_relaxed);
  target.busy.store(0, std::memory_order_release);
}

}  // namespace quvane

#endif
