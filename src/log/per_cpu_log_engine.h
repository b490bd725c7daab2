// The log engine: two banks of one ring per processor, writers on one bank.
#ifndef QUVANE_LOG_PER_CPU_LOG_ENGINE_H
#define QUVANE_LOG_PER_CPU_LOG_ENGINE_H

#include <atomic>
#include <cstdint>

#include "log/cpu_log.h"
#include "log/writer_lane.h"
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

// Every write is presented as ring 0 of its bank, but each writer thread has
// a sub-ring of ring 0 of its own (a lane, named by its write record's
// index), so writers share no position. The read merges the lanes by time
// into ring 0's sequence and keeps its capacity's newest, as one shared ring
// 0 would keep them. Lane storage is taken on a thread's first write after a
// Resize and released by the next Resize; a thread that ends leaves its lane,
// entries and all, to the next thread that takes its record.
//
// The only implementation of the interface, so final: a forwarding slot's
// call through the object's table always reaches this class's operation, and
// the compiler may make it a direct call that tests enabled inline.
class PerCpuLogEngine final : public LogEngine {
 public:
  // Allocates and constructs an engine over the cached processor count; null
  // when the engine or its ring array cannot be allocated. A configured ring
  // size that cannot be had leaves the rings on their 10 inline entries.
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
  uint32_t EntriesLostWithoutLane() const { return entriesLostWithoutLane_.load(std::memory_order_relaxed); }
  // The configured ring size that the engine's creation could not have (its
  // rings then hold their 10 inline entries); 0 when it had it.
  uint32_t ConfiguredSizeRefused() const { return configuredSizeRefused_; }

 protected:
  explicit PerCpuLogEngine(uint32_t processorCount);
  ~PerCpuLogEngine();  // through Destroy only

 private:
  // Stores an entry into the calling thread's sub-ring of ring 0 of the
  // writers' bank, if logging is on.
  void Write(uint64_t time, uint32_t code, uint32_t data);
  // The write's one body: inline, or (kMayTakeStorage) the form that may also
  // take the thread's record or add its lane.
  template <bool kMayTakeStorage>
  void WriteAs(uint64_t time, uint32_t code, uint32_t data);
  // The write that first takes the thread's record or lane.
  [[gnu::cold, gnu::noinline]] void WriteTakingStorage(uint64_t time, uint32_t code, uint32_t data);
  // Resize's work; false when some ring's storage was refused.
  bool ResizeRings(uint32_t size);
  // Gives record index a lane sized like ring 0 and returns its ring in bank
  // side (0 or 1); null when it cannot.
  CpuLog* AddLane(uint32_t index, uint32_t side);
  // The ring of lane index in bank side; null while the lane does not exist.
  CpuLog* LaneRing(uint32_t side, uint32_t index) const {
    return laneRings_[side][index].load(std::memory_order_acquire);
  }
  // Releases every lane but lane 0; no write may be in progress.
  void ReleaseLanes();
  void Apply(uint32_t value);
  uint32_t RingCount() const { return 2 * processorCount_; }
  uint32_t MergeSourceCapacity() const { return processorCount_ - 1 + kMaxWriterLanes; }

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
  std::atomic<uint32_t> laneCount_{1};  // one past the highest lane that exists
  std::atomic<uint32_t> entriesLostWithoutLane_{0};
  uint32_t configuredSizeRefused_ = 0;  // set by Create only, before the engine is handed out
  // The read's scratch: one source and key per ring or lane (and the spent
  // source's key), and the tournament over them (losers, then winners).
  MergeSource* mergeSources_ = nullptr;
  MergeKey* mergeKeys_ = nullptr;
  uint32_t* mergeTree_ = nullptr;
  // N, fixed for the engine's life: the rings are laid out by it.
  const uint32_t processorCount_;
};

}  // namespace quvane

#endif
