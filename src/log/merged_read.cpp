#include "log/merge_source.h"
#include "log/per_cpu_log_engine.h"
#include "log/write_records.h"

namespace quvane {

namespace {

struct MergeOutput {
  uint32_t* timeLo;
  uint32_t* timeHi;
  uint32_t* codes;
  uint32_t* data;
};

uint64_t OrderKey(const LogEntry& entry) {
  const uint32_t hi = entry.timeHi.load(std::memory_order_relaxed) + 1u;
  return (uint64_t{hi} << 32) | entry.timeLo.load(std::memory_order_relaxed);
}

// Whether a's next entry goes out before b's: the later time, or on equal
// times the lower ring (then lane).
bool Before(const MergeSource& a, const MergeSource& b) {
  return a.key > b.key || (a.key == b.key && a.order < b.order);
}

// Takes the source's next entry into element i and moves the source on.
void TakeInto(MergeSource& source, uint32_t i, const MergeOutput& out) {
  const LogEntry& entry = source.entries[source.cursor];
  out.timeLo[i] = entry.timeLo.load(std::memory_order_relaxed);
  out.timeHi[i] = entry.timeHi.load(std::memory_order_relaxed);
  out.codes[i] = (entry.code.load(std::memory_order_relaxed) & 0xFFFF00FFu) | source.ringBits;
  if (out.data) out.data[i] = entry.data.load(std::memory_order_relaxed);
  source.cursor = source.cursor != 0 ? source.cursor - 1 : source.capacity - 1;
  source.remaining -= 1;
}

// Moves heap[at] down to its place in the heap of size elements.
void SiftDown(const MergeSource* sources, uint32_t* heap, uint32_t size, uint32_t at) {
  const uint32_t moving = heap[at];
  for (;;) {
    uint32_t child = 2 * at + 1;
    if (child >= size) break;
    if (child + 1 < size && Before(sources[heap[child + 1]], sources[heap[child]])) ++child;
    if (!Before(sources[heap[child]], sources[moving])) break;
    heap[at] = heap[child];
    at = child;
  }
  heap[at] = moving;
}

void MakeHeap(const MergeSource* sources, uint32_t* heap, uint32_t size) {
  for (uint32_t at = size / 2; at-- > 0;) SiftDown(sources, heap, size, at);
}

// Keeps in the heap only the sources that are not lanes of ring 0; returns the new size.
uint32_t DropRingZero(const MergeSource* sources, uint32_t* heap, uint32_t size) {
  uint32_t kept = 0;
  for (uint32_t k = 0; k < size; ++k) {
    if (!sources[heap[k]].ringZero) heap[kept++] = heap[k];
  }
  MakeHeap(sources, heap, kept);
  return kept;
}

}  // namespace

// Writers move to the spare bank while the read merges the newest entries of
// theirs, newest first from the last output element down: each step takes, of
// the rings' next entries, the one with the latest time (the lower ring on a
// tie). Ring 0 is its writers' lanes, merged the same way (the lower lane on a
// tie) and cut at ring 0's capacity. Rings with nothing to give are left out,
// a single ring left is copied straight, and a heap chooses among several.
// The writers return to their bank afterwards, whether or not the read
// returned anything, so entries that a read leaves behind stay readable.
void PerCpuLogEngine::ReadMerged(uint32_t* count, uint32_t* timeLo, uint32_t* timeHi, uint32_t* codes,
                                 uint32_t* data, void* /*reserved*/) {
  const uint32_t n = processorCount_;
  const uint32_t readBank = activeBank_.load(std::memory_order_relaxed);
  const uint32_t spareBank = readBank == 0 ? n : 0;
  const uint32_t readSide = readBank != 0 ? 1 : 0;
  const uint32_t lanes = laneCount_.load(std::memory_order_acquire);

  // Writes that chose the spare bank during the last read end before it is
  // emptied; writes that chose the read bank end before it is read.
  WaitForWritesInProgress();
  for (uint32_t r = 1; r < n; ++r) logs_[spareBank + r].Reset();
  for (uint32_t k = 0; k < lanes; ++k) {
    if (WriterLane* lane = lanes_[k].load(std::memory_order_acquire)) lane->ring[1 - readSide]->Reset();
  }
  activeBank_.store(spareBank, std::memory_order_seq_cst);
  WaitForWritesInProgress();

  uint32_t sourceCount = 0;
  auto add = [&](const CpuLog& ring, uint32_t order, uint32_t ringBits, bool ringZero) {
    const uint32_t held = ring.Held();
    if (held == 0) return 0u;
    const RingState state = ring.State();
    const uint32_t capacity = ring.capacity.load(std::memory_order_relaxed);
    MergeSource& source = mergeSources_[sourceCount++];
    source.entries = ring.entries.load(std::memory_order_relaxed);
    source.cursor = state.writeIndex != 0 ? state.writeIndex - 1 : capacity - 1;
    source.remaining = held;
    source.capacity = capacity;
    source.order = order;
    source.ringBits = ringBits;
    source.ringZero = ringZero;
    source.key = OrderKey(source.entries[source.cursor]);
    return held;
  };
  uint64_t ringZeroHeld = 0;
  for (uint32_t k = 0; k < lanes; ++k) {
    if (WriterLane* lane = lanes_[k].load(std::memory_order_acquire)) ringZeroHeld += add(*lane->ring[readSide], k, 0, true);
  }
  const uint32_t ringZeroCapacity = logs_[readBank].capacity.load(std::memory_order_relaxed);
  uint32_t ringZeroLeft = ringZeroHeld < ringZeroCapacity ? static_cast<uint32_t>(ringZeroHeld) : ringZeroCapacity;
  uint64_t total = ringZeroLeft;
  for (uint32_t r = 1; r < n; ++r) total += add(logs_[readBank + r], r << 16, (r & 0xFFu) << 8, false);
  if (*count > total) *count = static_cast<uint32_t>(total);

  const MergeOutput out{timeLo, timeHi, codes, data};
  uint32_t heapSize = sourceCount;
  for (uint32_t k = 0; k < heapSize; ++k) mergeHeap_[k] = k;
  MakeHeap(mergeSources_, mergeHeap_, heapSize);
  for (uint32_t i = *count; i-- > 0;) {
    MergeSource& source = mergeSources_[mergeHeap_[0]];
    if (heapSize == 1) {
      for (uint32_t j = i + 1; j-- > 0;) TakeInto(source, j, out);
      break;
    }
    TakeInto(source, i, out);
    if (source.ringZero && --ringZeroLeft == 0) {
      heapSize = DropRingZero(mergeSources_, mergeHeap_, heapSize);
      continue;
    }
    if (source.remaining == 0) {
      mergeHeap_[0] = mergeHeap_[--heapSize];
    } else {
      source.key = OrderKey(source.entries[source.cursor]);
    }
    SiftDown(mergeSources_, mergeHeap_, heapSize, 0);
  }
  activeBank_.store(readBank, std::memory_order_seq_cst);
}

void PerCpuLogEngine::ReadMergedNoData(uint32_t* count, uint32_t* timeLo, uint32_t* timeHi, uint32_t* codes,
                                       void* reserved) {
  this->ReadMerged(count, timeLo, timeHi, codes, nullptr, reserved);
}

}  // namespace quvane
