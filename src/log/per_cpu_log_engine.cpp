#include "log/per_cpu_log_engine.h"

#include <memory>
#include <new>

#include "clock/engine_registers.h"
#include "log/log_file.h"
#include "log/log_write.h"
#include "log/merge_source.h"
#include "log/write_records.h"
#include "platform/allocation.h"
#include "platform/platform.h"

namespace quvane {

namespace {

uint32_t ConfiguredLogSize() {
  return platform::GetPrivateProfileInt("SystemSettings", "TimingEngineLogSize", kDefaultLogSize,
                                        platform::ConfigurationFilePath());
}

// The log file's path, "" when none is configured.
void ConfiguredLogFile(char* path, std::size_t size) {
  platform::GetPrivateProfileString("SystemSettings", "TimingEngineLogFile", path, size,
                                    platform::ConfigurationFilePath());
}

// Ring storage comes as zeroed pages, so slots never written cost nothing:
// from the system's page mapping, or ring's slot in the log file, which holds
// count entries up to the size the file was laid out for (a ring resized past
// it lives in memory). committed: the entries stored to first, whose storage
// is taken now; the rest are taken by CommitPages as the ring grows.
LogEntry* AllocateEntries(const LogFile* file, const CpuLog& ring, uint32_t count, uint32_t committed) {
  if (file && count <= file->SlotEntries()) return file->Slot(&ring, committed);
  const std::size_t bytes = std::size_t{count} * sizeof(LogEntry);
  return static_cast<LogEntry*>(count == committed || (file && committed == 0) ? platform::AllocatePages(bytes)
                                                   : platform::ReservePages(bytes, std::size_t{committed} * sizeof(LogEntry)));
}

// A slot of the log file stays the ring's, with the words it holds.
void ReleaseEntries(const LogFile* file, CpuLog& ring) {
  LogEntry* entries = ring.entries.load(std::memory_order_relaxed);
  if (entries && entries != ring.inlineEntries && !(file && file->Holds(entries))) {
    platform::ReleasePages(entries, std::size_t{ring.limit.load(std::memory_order_relaxed)} * sizeof(LogEntry));
  }
  ring.entries.store(nullptr, std::memory_order_relaxed);
}

// Sizes one ring no write is storing into and empties it: size entries of
// heap storage, or its 10 inline ones for size 0 or when the heap is
// refused (then false). The storage stays when the size does not change.
bool SizeRing(const LogFile* file, CpuLog& ring, uint32_t size, bool refused) {
  bool allocated = true;
  LogEntry* entries = ring.entries.load(std::memory_order_relaxed);
  if (!entries || size != ring.capacity.load(std::memory_order_relaxed)) {
    ReleaseEntries(file, ring);
    entries = ring.inlineEntries;
    uint32_t capacity = kInlineCapacity;
    if (size != 0) {
      // A write stores only into ring 0 and its lanes: in the file the other
      // rings take no disk (ring 0 grows, see SizeGrowingRing).
      if (LogEntry* heap = refused ? nullptr : AllocateEntries(file, ring, size, file ? 0 : size)) {
        entries = heap;
        capacity = size;
      } else {
        allocated = false;
      }
    }
    ring.entries.store(entries, std::memory_order_relaxed);
    ring.capacity.store(capacity, std::memory_order_relaxed);
    ring.limit.store(capacity, std::memory_order_relaxed);
  }
  ring.Reset();
  return allocated;
}

// A lane's ring in one bank, sized like ring 0 (size; 0 for ring 0 on its
// inline storage): storage reserved for size entries, of which it first uses
// (and commits) one page's worth and grows out of pool. False when the
// storage is refused. Relaxed stores: ReadMerged reaches the ring only by
// AddLane's release store of it (ring 0's is sized by a Resize, which no
// read runs beside), and the file's reader takes it only once
// its first write published a position (release) after these; an entries
// word it loads before that is null or this one.
bool SizeLaneRing(const LogFile* file, CpuLog& ring, uint32_t size, GrowthPool* pool) {
  if (size == 0) return SizeRing(file, ring, 0, false);
  const uint32_t start = size < kLaneStartEntries ? size : kLaneStartEntries;
  LogEntry* entries = AllocateEntries(file, ring, size, start);
  if (!entries) return false;
  ring.entries.store(entries, std::memory_order_relaxed);
  ring.limit.store(size, std::memory_order_relaxed);
  ring.capacity.store(start, std::memory_order_relaxed);
  ring.pool.store(pool, std::memory_order_relaxed);
  pool->lanes.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// Ring 0 of a bank in a log file: sized as SizeRing sizes it, but on a
// lane's first page, growing to size out of a pool of its own, so that the
// file takes disk only for the entries written (its limit, not its
// capacity, is then the ring's size). False when its storage is refused.
bool SizeGrowingRing(const LogFile* file, CpuLog& ring, uint32_t size, GrowthPool* pool, bool refused) {
  ReleaseEntries(file, ring);
  ring.pool.store(nullptr, std::memory_order_relaxed);
  pool->entries.store(size, std::memory_order_relaxed);
  pool->lanes.store(0, std::memory_order_relaxed);
  if (size == 0 || refused || !SizeLaneRing(file, ring, size, pool)) {
    SizeRing(file, ring, 0, false);
    return size == 0;
  }
  pool->entriesLeft.store(size - ring.capacity.load(std::memory_order_relaxed), std::memory_order_relaxed);
  ring.Reset();
  return true;
}

// The entries ring 0's lanes of one bank may grow by beyond their first
// pages: the ring size for each processor (two at least), so that ring 0
// and its lanes together hold at most (max(N, 2) + 1) times the ring size
// per bank, whatever number of threads write.
uint64_t LaneGrowthEntries(uint32_t processors, uint32_t size) {
  return uint64_t{processors < 2 ? 2 : processors} * size;
}

// Whether the machine could hold the most the rings may come to hold at
// size entries (every ring, every lane's first page and the lanes' growth,
// in both banks); a size beyond it is refused outright rather than left to
// fail when first written.
bool MachineHolds(uint32_t processors, uint32_t size) {
  const uint64_t memory = platform::PhysicalMemoryBytes();
  const uint64_t firstPages = uint64_t{kMaxWriterLanes - 1} * (size < kLaneStartEntries ? size : kLaneStartEntries);
  const uint64_t perBank = uint64_t{processors} * size + firstPages + LaneGrowthEntries(processors, size);
  return memory == 0 || 2 * perBank * sizeof(LogEntry) <= memory;
}

// Scratch of the merged read, sized for every ring and lane it may merge.
template <typename T>
T* AllocateArray(uint32_t count) {
  return static_cast<T*>(platform::AllocateZeroed(std::size_t{count} * sizeof(T)));
}

}  // namespace

namespace {

// The configured log file laid out for processors rings of size entries;
// null when none is configured or it cannot be had (why says which).
LogFile* CreateConfiguredLogFile(uint32_t processors, uint32_t size, platform::FileRefusal* why) {
  char path[1024];
  ConfiguredLogFile(path, sizeof path);
  *why = platform::FileRefusal::kNone;
  return path[0] != '\0' ? LogFile::Create(path, processors, size, why) : nullptr;
}

}  // namespace

PerCpuLogEngine* PerCpuLogEngine::Create() { return Create(CachedProcessorCount(), true); }

PerCpuLogEngine* PerCpuLogEngine::Create(int32_t processorCount) { return Create(processorCount, false); }

// Creation fails when the engine's own storage cannot be had: the module
// then reports a failed start-up. The configured ring size that cannot be had
// costs only the log's depth: the rings fall back to their inline entries,
// the size becomes 10, and the shortfall is kept for the module's notice; a
// log file that cannot be had costs only the file, the same way.
PerCpuLogEngine* PerCpuLogEngine::Create(int32_t processorCount, bool withConfiguredFile) {
  PrepareWriteRecords();
  const uint32_t processors = processorCount > 0 ? static_cast<uint32_t>(processorCount) : 1;
  const uint32_t size = ConfiguredLogSize();
  platform::FileRefusal refusal = platform::FileRefusal::kNone;
  LogFile* file = withConfiguredFile ? CreateConfiguredLogFile(processors, size, &refusal) : nullptr;
  void* storage = platform::AllocateZeroed(sizeof(PerCpuLogEngine));
  if (!storage) {
    if (file) file->Close();
    return nullptr;
  }
  auto* engine = new (storage) PerCpuLogEngine(processors, file);
  engine->logFileRefused_ = refusal;
  if (!engine->logs_ || !engine->lanes_ || !engine->mergeSources_ || !engine->mergeKeys_ || !engine->mergeTree_ ||
      !engine->mergeRingLeft_) {
    engine->Destroy(1);
    return nullptr;
  }
  if (!engine->ResizeRings(size)) engine->configuredSizeRefused_ = size;
  return engine;
}

// In a log file the rings, the lanes and the counters are the file's.
PerCpuLogEngine::PerCpuLogEngine(uint32_t processorCount, LogFile* file)
    : file_(file), processorCount_(processorCount) {
  mergeSources_ = AllocateArray<MergeSource>(MergeSourceCapacity());
  mergeKeys_ = AllocateArray<MergeKey>(MergeSourceCapacity() + 1);
  mergeTree_ = AllocateArray<uint32_t>(3 * TournamentLeaves(MergeSourceCapacity()));
  mergeRingLeft_ = AllocateArray<uint64_t>(processorCount_);
  if (file_) counters_ = file_->Counters();
  // As pages, so that lanes never used cost nothing.
  lanes_ = file_ ? file_->Lanes() : static_cast<OwnedWriterLane*>(platform::AllocatePages(LaneTableBytes()));
  void* rings = file_ ? file_->Rings() : platform::AllocateZeroed(sizeof(CpuLog) * RingCount());
  if (!rings) return;
  logs_ = static_cast<CpuLog*>(rings);
  std::uninitialized_value_construct_n(logs_, RingCount());
  laneRings_[0][0].store(&logs_[0], std::memory_order_relaxed);
  laneRings_[1][0].store(&logs_[processorCount_], std::memory_order_relaxed);
}

PerCpuLogEngine::~PerCpuLogEngine() = default;

// An engine whose writes could not be waited for (the process-wide barrier
// failed) is kept, storage and all, since a write may still use any of it.
// A log file keeps its entries: the engine only stops its writes and unmaps it.
void PerCpuLogEngine::Destroy(uint32_t flags) {
  if (logs_ && file_) {
    enabled_.store(0, std::memory_order_seq_cst);
    activeBank_.store(kBanksClosed, std::memory_order_seq_cst);
    platform::Sleep(1);
    if (!WaitForWritesInProgress()) return;
    file_->Close();
    file_ = nullptr;
    logs_ = nullptr;
    lanes_ = nullptr;
    counters_ = &ownCounters_;
  }
  if (logs_) {
    Resize(0);
    if (writesUnaccounted_) return;
    std::destroy_n(logs_, RingCount());
    platform::Release(logs_);
    logs_ = nullptr;
  }
  if (file_) file_->Close();
  platform::ReleasePages(lanes_, LaneTableBytes());
  platform::Release(mergeSources_);
  platform::Release(mergeKeys_);
  platform::Release(mergeTree_);
  platform::Release(mergeRingLeft_);
  this->PerCpuLogEngine::~PerCpuLogEngine();
  if (flags & 1) platform::Release(this);
}

LogEngine* PerCpuLogEngine::CreateInstance() { return Create(static_cast<int32_t>(processorCount_)); }

// Turns logging off, waits until no write that began before is still
// storing, and only then touches storage: a write never waits, and no
// storage is released under one. The lanes go; each thread takes a new one,
// sized like ring 0, on its next write. When that wait cannot be had,
// nothing changes but logging going off, and the size in place is returned.
uint32_t PerCpuLogEngine::Resize(uint32_t size) {
  ResizeRings(size == kConfiguredLogSize ? ConfiguredLogSize() : size);
  return LogSize();
}

bool PerCpuLogEngine::ResizeRings(uint32_t size) {
  enabled_.store(0, std::memory_order_seq_cst);
  const uint32_t bank = activeBank_.exchange(kBanksClosed, std::memory_order_seq_cst);
  platform::Sleep(1);
  // An engine being created has no storage yet, and no writer.
  const bool sized = logs_[0].entries.load(std::memory_order_relaxed) != nullptr;
  writesUnaccounted_ = !WaitForWritesInProgress() && sized;
  if (writesUnaccounted_) {
    // No write is known to have ended: storage and entries stay as they are.
    activeBank_.store(bank, std::memory_order_seq_cst);
    return true;
  }
  ReleaseLanes();
  const bool refused = !MachineHolds(processorCount_, size);
  bool allocationFailed = false;
  for (uint32_t r = 0; r < RingCount(); ++r) {
    const bool growing = file_ && r % processorCount_ == 0;
    const bool had = growing ? SizeGrowingRing(file_, logs_[r], size, &counters_->ringZeroPools[r / processorCount_],
                                                 refused)
                               : SizeRing(file_, logs_[r], size, refused);
    if (!had) allocationFailed = true;
  }
  const uint64_t growth = logs_[0].OnInlineStorage() ? 0 : LaneGrowthEntries(processorCount_, size);
  for (GrowthPool& pool : counters_->growthPools) {
    pool.entriesLeft.store(growth, std::memory_order_relaxed);
    pool.entries.store(growth, std::memory_order_relaxed);
    pool.lanes.store(0, std::memory_order_relaxed);
  }
  logSize_.store(allocationFailed ? kInlineCapacity : size, std::memory_order_relaxed);
  activeBank_.store(bank, std::memory_order_seq_cst);
  return !allocationFailed;
}

// The common write's cold form (log/log_write.h), for a thread's first write, or its first after a Resize: it
// takes the thread's record or adds its lane. Storage is taken only by a
// thread's outermost write: a write nested in another of its thread (a
// signal handler's) is dropped and counted before it looks for any, since
// the write it interrupted may be taking that storage (and what it holds, a
// lock of the system's allocator included, the handler must not wait for).
void PerCpuLogEngine::WriteTakingStorage(uint64_t time, uint32_t code, uint32_t data) {
  if (enabled_.load(std::memory_order_relaxed) == 0) return;
  WriteRecord* record = TakeThreadWriteRecord();
  if (!record) return;
  WriteInProgress inProgress(record);
  const uint32_t side = MarkedWriteSide(inProgress);
  if (side == kStoreNothing) return;
  CpuLog* ring = LaneRingOf(side, record->index);
  if (!ring) ring = AddLane(record->index, side);  // past the lanes it only counts the write
  if (ring) ring->Put(FromU64(time), code, data);
}

WriteRecord* PerCpuLogEngine::TakeThreadWriteRecord() {
  if (WriteRecord* record = TakenWriteRecord()) return record;
  const bool nested = TakingWriteRecord();
  if (WriteRecord* record = nested ? nullptr : AcquireWriteRecord()) {
    // Lane 0 is ring 0, which no thread adds: its first writer is known by its record.
    if (file_ && record->index == 0) file_->NoteLaneOwner(0, false);
    return record;
  }
  (nested ? counters_->nestedDropped : counters_->lostWithoutLane).fetch_add(1, std::memory_order_relaxed);
  return nullptr;
}

// The lane's rings are the engine's own, and their storage comes as pages
// from the system: no heap allocation and no lock, so a signal handler's
// write may add its thread's lane. A lane that cannot have its storage is
// refused until the next Resize, and each of its writes is counted as lost.
CpuLog* PerCpuLogEngine::AddLane(uint32_t index, uint32_t side) {
  if (index >= kMaxWriterLanes || laneRefused_[index].load(std::memory_order_relaxed) ||
      (file_ && !file_->CommitLane(index))) {
    counters_->lostWithoutLane.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  if (file_) file_->NoteLaneOwner(index, true);
  OwnedWriterLane* owned = new (&lanes_[index]) OwnedWriterLane();
  const CpuLog& ringZero = logs_[0];
  const uint32_t size = ringZero.OnInlineStorage() ? 0 : ringZero.limit.load(std::memory_order_relaxed);
  bool sized = true;
  for (uint32_t b = 0; b < 2; ++b) sized = sized && SizeLaneRing(file_, owned->rings[b], size, &counters_->growthPools[b]);
  uint32_t count = laneCount_.load(std::memory_order_relaxed);
  while (count < index + 1 && !laneCount_.compare_exchange_weak(count, index + 1, std::memory_order_release)) {
  }
  if (!sized) {
    for (CpuLog& ring : owned->rings) ReleaseEntries(file_, ring);
    laneRefused_[index].store(1, std::memory_order_relaxed);
    counters_->lostWithoutLane.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  // Bank 1 first: a lane whose bank-0 ring is there is whole, and the lane is
  // released through that ring.
  laneRings_[1][index].store(&owned->rings[1], std::memory_order_release);
  laneRings_[0][index].store(&owned->rings[0], std::memory_order_release);
  return &owned->rings[side];
}

void PerCpuLogEngine::ReleaseLanes() {
  const uint32_t count = laneCount_.load(std::memory_order_acquire);
  for (uint32_t k = 1; k < count; ++k) {
    laneRefused_[k].store(0, std::memory_order_relaxed);
    laneRings_[1][k].store(nullptr, std::memory_order_relaxed);
    CpuLog* first = laneRings_[0][k].exchange(nullptr, std::memory_order_acq_rel);
    if (!first) continue;
    auto* owned = reinterpret_cast<OwnedWriterLane*>(first);  // rings[0] is its first member
    for (CpuLog& ring : owned->rings) ReleaseEntries(file_, ring);
    owned->~OwnedWriterLane();
  }
  laneCount_.store(1, std::memory_order_release);
}

uint32_t PerCpuLogEngine::LaneCount() const { return laneCount_.load(std::memory_order_acquire); }

CpuLog* PerCpuLogEngine::ThreadRing(uint32_t bank) {
  WriteRecord* record = ThreadWriteRecord();
  if (!record || record->index >= kMaxWriterLanes) return nullptr;
  return LaneRing(bank, record->index);
}

void PerCpuLogEngine::Clear() { this->Resize(LogSize()); }

void PerCpuLogEngine::Apply(uint32_t value) {
  if (heldEnabled_.load(std::memory_order_relaxed) == kNothingHeld) {
    enabled_.store(value, std::memory_order_relaxed);
  } else {
    heldEnabled_.store(value, std::memory_order_relaxed);
  }
}

void PerCpuLogEngine::SetEnabled(uint32_t value) { Apply(value); }

void PerCpuLogEngine::SetEnableCount(int32_t count) {
  enableCount_.store(count, std::memory_order_relaxed);
  Apply(count != 0 ? enableLevel_.load(std::memory_order_relaxed) : 0);
}

void PerCpuLogEngine::AddEnableCount(int32_t delta) {
  // Wraps like the 32-bit register it models; atomic so concurrent callers add up.
  const int32_t count = static_cast<int32_t>(
      static_cast<uint32_t>(enableCount_.fetch_add(delta, std::memory_order_relaxed)) +
      static_cast<uint32_t>(delta));
  Apply(count > 0 ? enableLevel_.load(std::memory_order_relaxed) : 0);
}

void PerCpuLogEngine::SetEnableLevel(uint32_t level) {
  enableLevel_.store(level, std::memory_order_relaxed);
  Apply(level);
}

void PerCpuLogEngine::Reserved11() {}
void PerCpuLogEngine::Reserved12() {}

void PerCpuLogEngine::Log(const Time64* time, uint32_t code) { Write(ToU64(*time), code, kNoData); }
void PerCpuLogEngine::LogB(const Time64* time, uint32_t code) { Write(ToU64(*time), code, kNoData); }
void PerCpuLogEngine::LogWithData(const Time64* time, uint32_t data, uint32_t code) {
  Write(ToU64(*time), code, data);
}

// The class is final, so the slots that read the time call the write its
// forwarding slot would reach directly, and the write is inline in each.
void PerCpuLogEngine::LogNow(uint32_t code) { Write(ReadLogTime(), code, kNoData); }

void PerCpuLogEngine::LogNowGetTime(Time64* time, uint32_t code) {
  const uint64_t now = ReadLogTime();
  *time = FromU64(now);
  Write(now, code, kNoData);
}

void PerCpuLogEngine::LogNowB(uint32_t code) { PerCpuLogEngine::LogNow(code); }

void PerCpuLogEngine::LogNowGetTimeB(Time64* time, uint32_t code) { PerCpuLogEngine::LogNowGetTime(time, code); }

void PerCpuLogEngine::LogNowData256(uint32_t code) { Write(ReadLogTime(), code, 256); }

void PerCpuLogEngine::LogNowData0(uint32_t code) { Write(ReadLogTime(), code, 0); }

void PerCpuLogEngine::LogIfLevel(const Time64* time, uint32_t code, uint32_t level) {
  if (Enabled() == level) this->Log(time, code);
}

void PerCpuLogEngine::LogBIfLevel(const Time64* time, uint32_t code, uint32_t level) {
  if (Enabled() == level) this->LogB(time, code);
}

void PerCpuLogEngine::LogNowIfLevel(uint32_t code, uint32_t level) {
  if (Enabled() == level) this->LogNow(code);
}

void PerCpuLogEngine::LogNowBIfLevel(uint32_t code, uint32_t level) {
  if (Enabled() == level) this->LogNowB(code);
}

}  // namespace quvane
