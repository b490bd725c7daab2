// The write path: a test of enabled, the thread's mark, its lane, four
// stores. Nothing in it waits, and no two threads store to one position.
#ifndef QUVANE_LOG_LOG_WRITE_H
#define QUVANE_LOG_LOG_WRITE_H

#include "clock/engine_registers.h"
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
// marked in progress, and only then tests enabled again, chooses a bank and
// finds its lane, so Resize, Destroy and ReadMerged, which change those and
// then wait for marked writes, never release or read storage under it. The
// banks stay closed while Resize works, even if a client enables logging.
inline void PerCpuLogEngine::Write(const Time64& time, uint32_t code, uint32_t data) {
  if (enabled_.load(std::memory_order_relaxed) == 0) return;
  WriteRecord* record = ThreadWriteRecord();
  if (!record) return;
  WriteInProgress inProgress(record);
  if (enabled_.load(std::memory_order_seq_cst) == 0) return;
  const uint32_t bank = activeBank_.load(std::memory_order_seq_cst);
  if (bank == kBanksClosed) return;
  const uint32_t index = record->index;
  WriterLane* lane = index < kMaxWriterLanes ? lanes_[index].load(std::memory_order_acquire) : nullptr;
  if (!lane && !(lane = AddLane(index))) return;
  lane->ring[bank != 0 ? 1 : 0]->Put(time, code, data);
}

}  // namespace quvane

#endif
