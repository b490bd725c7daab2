#include "log/per_cpu_log_engine.h"
#include "log/write_records.h"
#include "time/time64_ops.h"

namespace quvane {

namespace {

Time64 TimeAt(const CpuLog& ring, const LogSlot* entries) {
  const LogEntry& entry = entries[ring.mergeCursor].entry;
  return Time64{entry.timeLo.load(std::memory_order_relaxed), entry.timeHi.load(std::memory_order_relaxed)};
}

// Counts the ring's entries, as it was closed, into its scratch fields; returns the count.
uint32_t StartMerge(CpuLog& ring) {
  const RingState state = ring.mergeState;
  const uint32_t capacity = ring.capacity.load(std::memory_order_relaxed);
  ring.mergeRemaining = state.wrapCount != 0 ? capacity : state.writeIndex;
  ring.mergeCursor = state.writeIndex != 0 ? state.writeIndex - 1 : capacity - 1;
  return ring.mergeRemaining;
}

}  // namespace

// Writers move to the spare bank while the read merges the newest entries of
// theirs, newest first from the last output element down: each step takes, of
// the rings' next entries, the one with the latest time (the lower ring on a
// tie). The writers return to their bank afterwards, whether or not the read
// returned anything, so entries that a read leaves behind stay readable.
void PerCpuLogEngine::ReadMerged(uint32_t* count, uint32_t* timeLo, uint32_t* timeHi, uint32_t* codes,
                                 uint32_t* data, void* /*reserved*/) {
  const uint32_t n = processorCount_;
  const uint32_t readBank = activeBank_.load(std::memory_order_relaxed);
  const uint32_t spareBank = readBank == 0 ? n : 0;
  for (uint32_t r = 0; r < n; ++r) logs_[spareBank + r].Reset();
  activeBank_.store(spareBank, std::memory_order_seq_cst);

  // A write that chose the read bank before the flip could still store into
  // it and, in a full ring, put a new entry where the read takes the oldest.
  // So the bank is closed while the read merges (a write that claims a closed
  // ring stores nothing, like any write made during a read), and the read
  // waits for the writes that claimed a slot before the close to finish.
  CpuLog* const bank = logs_ + readBank;
  for (uint32_t r = 0; r < n; ++r) bank[r].mergeState = bank[r].StateAt(bank[r].Close());
  WaitForWritesInProgress();
  uint64_t total = 0;
  for (uint32_t r = 0; r < n; ++r) total += StartMerge(bank[r]);
  if (*count > total) *count = static_cast<uint32_t>(total);

  for (uint32_t i = *count; i-- > 0;) {
    uint32_t chosen = n;
    Time64 latest{0, 0};
    for (uint32_t r = 0; r < n; ++r) {
      const CpuLog& ring = bank[r];
      if (ring.mergeRemaining == 0) continue;
      const Time64 time = TimeAt(ring, ring.entries.load(std::memory_order_relaxed));
      if (chosen == n || TimeLess(latest, time)) {
        chosen = r;
        latest = time;
      }
    }
    CpuLog& ring = bank[chosen];
    const LogEntry& entry = ring.entries.load(std::memory_order_relaxed)[ring.mergeCursor].entry;
    timeLo[i] = latest.lo;
    timeHi[i] = latest.hi;
    codes[i] = (entry.code.load(std::memory_order_relaxed) & 0xFFFF00FFu) | ((chosen & 0xFFu) << 8);
    if (data) data[i] = entry.data.load(std::memory_order_relaxed);
    ring.mergeRemaining -= 1;
    ring.mergeCursor = ring.mergeCursor != 0 ? ring.mergeCursor - 1 : ring.capacity.load(std::memory_order_relaxed) - 1;
  }
  for (uint32_t r = 0; r < n; ++r) bank[r].Reopen(bank[r].mergeState);
  activeBank_.store(readBank, std::memory_order_seq_cst);
}

void PerCpuLogEngine::ReadMergedNoData(uint32_t* count, uint32_t* timeLo, uint32_t* timeHi, uint32_t* codes,
                                       void* reserved) {
  this->ReadMerged(count, timeLo, timeHi, codes, nullptr, reserved);
}

}  // namespace quvane
