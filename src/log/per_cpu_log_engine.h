// The log engine: two banks of one ring per processor, writers on one bank.
#ifndef QUVANE_LOG_PER_CPU_LOG_ENGINE_H
#define QUVANE_LOG_PER_CPU_LOG_ENGINE_H

#include <atomic>
#include <cstdint>

#include "log/cpu_log.h"
#include "quvane/log_engine.h"

namespace quvane {

inline constexpr uint32_t kConfiguredLogSize = 0xFFFFFFFFu;
inline constexpr uint32_t kDefaultLogSize = 5000;
inline constexpr uint32_t kNothingHeld = 0xFFFFFFFFu;
inline constexpr uint32_t kNoData = 0xFFFFFFFFu;

// The only implementation of the interface, so final: a forwarding slot's
// call through the object's table always reaches this class's operation, and
// the compiler may make it a direct call that tests enabled inline.
class PerCpuLogEngine final : public LogEngine {
 public:
  // Allocates and constructs an engine over the cached processor count; null
  // when the engine or its ring array cannot be allocated.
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
  uint32_t LogSize() const { return logSize_; }
  uint32_t ActiveBank() const { return activeBank_.load(std::memory_order_relaxed); }
  uint32_t ProcessorCount() const { return processorCount_; }
  // Ring index of the 2·N rings: bank 0 is 0 ... N-1, bank 1 is N ... 2N-1.
  CpuLog& Ring(uint32_t index) { return logs_[index]; }

 protected:
  explicit PerCpuLogEngine(uint32_t processorCount);
  ~PerCpuLogEngine();  // through Destroy only

 private:
  // Stores an entry into ring 0 of the writers' bank, if logging is on.
  void Write(const Time64& time, uint32_t code, uint32_t data);
  // The write itself: claims a slot and stores the entry.
  void Store(const Time64& time, uint32_t code, uint32_t data);
  void Apply(uint32_t value);
  // Sizes one closed ring; false when its heap array could not be allocated.
  bool SizeRing(CpuLog& ring, uint32_t size);
  uint32_t RingCount() const { return 2 * processorCount_; }

  std::atomic<uint32_t> enabled_{0};
  std::atomic<uint32_t> heldEnabled_{kNothingHeld};
  std::atomic<int32_t> enableCount_{0};
  std::atomic<uint32_t> enableLevel_{1};
  uint32_t logSize_ = 0;  // the result of the last Resize
  std::atomic<uint32_t> activeBank_{0};
  CpuLog* logs_ = nullptr;
  // N, fixed for the engine's life: the rings are laid out by it.
  const uint32_t processorCount_;
};

}  // namespace quvane

#endif
