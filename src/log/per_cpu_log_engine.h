// The log engine: two banks of rings (ring 0 of each is its writers' lanes),
// writers on one bank.
#ifndef QUVANE_LOG_PER_CPU_LOG_ENGINE_H
#define QUVANE_LOG_PER_CPU_LOG_ENGINE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "log/cpu_log.h"
#include "log/log_file_layout.h"
#include "platform/file_mapping.h"
#include "quvane/log_engine.h"

namespace quvane {

inline constexpr uint32_t kConfiguredLogSize = 0xFFFFFFFFu;
inline constexpr uint32_t kDefaultLogSize = 5000;
inline constexpr uint32_t kNothingHeld = 0xFFFFFFFFu;
inline constexpr uint32_t kNoData = 0xFFFFFFFFu;
// activeBank while Resize changes storage: a write that finds it stores nothing.
inline constexpr uint32_t kBanksClosed = 0xFFFFFFFFu;

struct MergeSource;
struct MergeKey;
struct WriteRecord;
class WriteInProgress;
class LogFile;

// The name is the binary interface's, kept (see CpuLog): the rings are per
// writer thread now, not per processor.
//
// Every write is presented as ring 0 of its bank, but each writer thread has
// a sub-ring of ring 0 of its own (a lane, named by its write record's
// index), so writers share no position. The read merges the lanes by time
// into ring 0's sequence and keeps its capacity's newest, as one shared ring
// 0 would keep them. Lane storage is taken on a thread's first write after a
// Resize and released by the next Resize; a thread that ends leaves its lane,
// entries and all, to the next thread that takes its record.
//
// Lane memory is bounded whatever number of threads write: a lane (other
// than lane 0, which is ring 0 itself) starts on one page of entries in each
// bank and grows towards the ring size out of its bank's pool of
// max(N, 2) ring sizes, up to its share of it (the pool over the lanes that
// draw on it), so ring 0 and its lanes hold at most (max(N, 2) + 1) x size
// entries per bank, plus one page per lane (256 entries, for at most 1024
// lanes). A lane held at its share, or by a spent pool, wraps short of the
// ring size, and the read may then miss some of its entries that one shared
// ring would have kept (counted in LaneGrowthsRefused): k lanes that all
// write from the start keep their part of the ring's newest entries while
// it stays within max(N, 2) ring sizes over k. A pool holds two ring sizes
// at least, so a thread that
// writes alone, on whatever lane, keeps the ring size's newest entries, as
// ring 0 alone would.
//
// A write across a read's bank flip (writers on bank 0 when it begins):
//
//   writer thread                          ReadMerged
//                                          takes bank 1, the spare, as
//                                            published
//   loads the bank: 0 (seq_cst)
//                                          flips the writers to bank 1
//   puts entry a into its bank-0 lane
//   next write: bank 1, puts entry b
//                                          takes bank 0 as published: a if it
//                                            was published by then
//                                          merges, flips the writers back
//
// b stands in a bank the read took before it was written, and a, if it was
// late, in one the read had loaded already; neither bank is emptied, so the
// next read returns them. Not promised: a thread's entries then sit in two
// rings, so two of its entries with equal times on either side of a flip
// merge in ring order, not in the order they were written.
//
// The only implementation of the interface, so final: a forwarding slot's
// call through the object's table always reaches this class's operation, and
// the compiler may make it a direct call that tests enabled inline.
class PerCpuLogEngine final : public LogEngine {
 public:
  // Allocates and constructs an engine over the cached processor count; null
  // when the engine or its ring array cannot be allocated. A configured ring
  // size that cannot be had leaves the rings on their 10 inline entries.
  // With a log file configured the rings, lanes and loss counts live in that
  // file (log/log_file.h); one that cannot be made leaves them in memory.
  static PerCpuLogEngine* Create();
  // The same over processorCount rings per bank (at least 1), for tests.
  static PerCpuLogEngine* Create(int32_t processorCount);

  uint32_t Resize(uint32_t size) override;
  void Log(const Time64* time, uint32_t code) override;
  void LogB(const Time64* time, uint32_t code) override;
  void LogNow(uint32_t code) override;
  void LogNowGetTime(Time64* time, uint32_t code) override;
  void LogWithData(const Time64* time, uint32_t data, uint32_t code) override;
  void LogNowB(uint32_t code) override;
  void LogNowGetTimeB(Time64* time, uint32_t code) override;
  void ReadMerged(uint32_t* count, uint32_t* timeLo, uint32_t* timeHi, uint32_t* codes,
                  uint32_t* data, void* reserved) override;
  void ReadMergedNoData(uint32_t* count, uint32_t* timeLo, uint32_t* timeHi, uint32_t* codes,
                        void* reserved) override;
  void SetEnabled(uint32_t value) override;
  void Reserved11() override;
  void Reserved12() override;
  void SetEnableCount(int32_t count) override;
  void AddEnableCount(int32_t delta) override;
  void SetEnableLevel(uint32_t level) override;
  LogEngine* CreateInstance() override;
  void LogIfLevel(const Time64* time, uint32_t code, uint32_t level) override;
  void LogBIfLevel(const Time64* time, uint32_t code, uint32_t level) override;
  void LogNowIfLevel(uint32_t code, uint32_t level) override;
  void LogNowBIfLevel(uint32_t code, uint32_t level) override;
  void Clear() override;
  void LogNowData256(uint32_t code) override;
  void LogNowData0(uint32_t code) override;
  void Destroy(uint32_t flags) override;

  // State for tests and the module frame.
  uint32_t Enabled() const { return enabled_.load(std::memory_order_relaxed); }
  int32_t EnableCount() const { return enableCount_.load(std::memory_order_relaxed); }
  uint32_t EnableLevel() const { return enableLevel_.load(std::memory_order_relaxed); }
  uint32_t LogSize() const { return logSize_.load(std::memory_order_relaxed); }
  uint32_t ActiveBank() const { return activeBank_.load(std::memory_order_relaxed); }
  uint32_t ProcessorCount() const { return processorCount_; }
  // Ring index of the 2·N rings: bank 0 is 0 ... N-1, bank 1 is N ... 2N-1.
  CpuLog& Ring(uint32_t index) { return logs_[index]; }
  // The calling thread's sub-ring of ring 0 in bank (0 or 1); null before its
  // first write since the last Resize.
  CpuLog* ThreadRing(uint32_t bank);
  // Lanes that exist now (lane 0 always does).
  uint32_t LaneCount() const;
  // Writes lost, since creation: those that found no record or lane to be
  // had (past the lanes, or storage refused), and those of a signal handler
  // that needed storage while a write of its thread was taking it.
  uint32_t EntriesLostWithoutLane() const { return counters_->lostWithoutLane.load(std::memory_order_relaxed); }
  // The configured ring size that the engine's creation could not have (its
  // rings then hold their 10 inline entries); 0 when it had it.
  uint32_t ConfiguredSizeRefused() const { return configuredSizeRefused_; }
  // Why the configured log file could not be had (the log is then in memory);
  // kNone when it was, or none is configured.
  platform::FileRefusal LogFileRefused() const { return logFileRefused_; }
  // Whether the rings live in the configured log file.
  bool InLogFile() const { return file_ != nullptr; }
  // Writes of a signal handler that interrupted a write of its thread (one
  // taking its record included): dropped, so a ring never has two writers.
  uint32_t NestedWritesDropped() const { return counters_->nestedDropped.load(std::memory_order_relaxed); }
  // Times, since creation, a lane wrapped short of the ring size because its
  // bank's growth pool was spent.
  uint32_t LaneGrowthsRefused() const {
    uint32_t refused = 0;
    for (const GrowthPool& pool : counters_->growthPools) refused += pool.refusals.load(std::memory_order_relaxed);
    for (const GrowthPool& pool : counters_->ringZeroPools) refused += pool.refusals.load(std::memory_order_relaxed);
    return refused;
  }

 protected:
  PerCpuLogEngine(uint32_t processorCount, LogFile* file);
  static PerCpuLogEngine* Create(int32_t processorCount, bool withConfiguredFile);
  ~PerCpuLogEngine();  // through Destroy only

 private:
  // Stores an entry into the calling thread's sub-ring of ring 0 of the
  // writers' bank, if logging is on (log/log_write.h): the common write,
  // inline in each slot, and the cold form it leaves by, which may also take
  // the thread's record or add its lane.
  void Write(uint64_t time, uint32_t code, uint32_t data);
  [[gnu::cold, gnu::noinline]] void WriteTakingStorage(uint64_t time, uint32_t code, uint32_t data);
  // Of a write marked in progress, the side (0 or 1) of the bank it stores
  // into; kStoreNothing when it stores nothing (nested, and counted; logging
  // off; the banks closed).
  static constexpr uint32_t kStoreNothing = 2;
  uint32_t MarkedWriteSide(const WriteInProgress& inProgress);
  // The calling thread's record, taken now if it has none; null (the write
  // counted as lost) when none can be had.
  WriteRecord* TakeThreadWriteRecord();
  // Resize's work; false when some ring's storage was refused.
  bool ResizeRings(uint32_t size);
  // Gives record index a lane sized like ring 0 and returns its ring in bank
  // side (0 or 1); null when it cannot.
  CpuLog* AddLane(uint32_t index, uint32_t side);
  // The ring of lane index in bank side; null while the lane does not exist.
  CpuLog* LaneRing(uint32_t side, uint32_t index) const {
    return laneRings_[side][index].load(std::memory_order_acquire);
  }
  // The same for any record index: null past the lanes too.
  CpuLog* LaneRingOf(uint32_t side, uint32_t index) const {
    return index < kMaxWriterLanes ? LaneRing(side, index) : nullptr;
  }
  // Releases every lane but lane 0; no write may be in progress.
  void ReleaseLanes();
  void Apply(uint32_t value);
  uint32_t RingCount() const { return 2 * processorCount_; }
  static std::size_t LaneTableBytes() { return std::size_t{kMaxWriterLanes} * sizeof(OwnedWriterLane); }
  // Every ring but ring 0, and every lane, in each of the two banks.
  uint32_t MergeSourceCapacity() const { return 2 * (processorCount_ - 1 + kMaxWriterLanes); }

  std::atomic<uint32_t> enabled_{0};
  std::atomic<uint32_t> heldEnabled_{kNothingHeld};
  std::atomic<int32_t> enableCount_{0};
  std::atomic<uint32_t> enableLevel_{1};
  std::atomic<uint32_t> logSize_{0};  // the result of the last Resize
  std::atomic<uint32_t> activeBank_{0};
  CpuLog* logs_ = nullptr;
  // The lanes' rings in each bank by record index, so a write finds its ring
  // with one load; lane 0 is ring 0 of the two banks.
  std::atomic<CpuLog*> laneRings_[2][kMaxWriterLanes] = {};
  std::atomic<uint32_t> laneCount_{1};  // one past the highest lane that exists or was refused
  // Every lane's rings by record index (lane 0's are unused), and which lanes
  // were refused storage since the last Resize.
  OwnedWriterLane* lanes_ = nullptr;
  std::atomic<uint8_t> laneRefused_[kMaxWriterLanes] = {};
  // The lost writes and each bank's growth pool (refilled by Resize): the
  // engine's own, or the log file's.
  LogLossCounters ownCounters_{};
  LogLossCounters* counters_ = &ownCounters_;
  LogFile* file_ = nullptr;  // the log file the rings live in; null: memory
  uint32_t configuredSizeRefused_ = 0;  // set by Create only, before the engine is handed out
  platform::FileRefusal logFileRefused_ = platform::FileRefusal::kNone;  // the same
  // Set when Resize could not wait for the writes in progress (the
  // process-wide barrier failed), until one that could.
  bool writesUnaccounted_ = false;
  // The read's scratch: one source and key per ring or lane (and the spent
  // source's key), the tournament over them (losers, then winners), and the
  // entries each ring index may still give.
  MergeSource* mergeSources_ = nullptr;
  MergeKey* mergeKeys_ = nullptr;
  uint32_t* mergeTree_ = nullptr;
  uint64_t* mergeRingLeft_ = nullptr;
  // N, fixed for the engine's life: the rings are laid out by it.
  const uint32_t processorCount_;
};

}  // namespace quvane

#endif
