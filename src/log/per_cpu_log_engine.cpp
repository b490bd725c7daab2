#include "log/per_cpu_log_engine.h"

#include <memory>
#include <new>

#include "clock/module_state.h"
#include "log/log_write.h"
#include "log/write_records.h"
#include "platform/allocation.h"
#include "platform/platform.h"

namespace quvane {

namespace {

uint32_t ConfiguredLogSize() {
  return platform::GetPrivateProfileInt("SystemSettings", "TimingEngineLogSize", kDefaultLogSize,
                                        platform::ConfigurationFilePath().c_str());
}

LogSlot* AllocateSlots(uint32_t count) {
  const uint64_t bytes = uint64_t{count} * sizeof(LogSlot);
  if (bytes > SIZE_MAX) return nullptr;
  auto* slots = static_cast<LogSlot*>(platform::AllocateZeroed(static_cast<std::size_t>(bytes)));
  if (slots) std::uninitialized_value_construct_n(slots, count);
  return slots;
}

}  // namespace

PerCpuLogEngine* PerCpuLogEngine::Create() { return Create(CachedProcessorCount()); }

PerCpuLogEngine* PerCpuLogEngine::Create(int32_t processorCount) {
  void* storage = platform::AllocateZeroed(sizeof(PerCpuLogEngine));
  if (!storage) return nullptr;
  auto* engine = new (storage) PerCpuLogEngine(processorCount > 0 ? static_cast<uint32_t>(processorCount) : 1);
  if (!engine->logs_) {
    engine->Destroy(1);
    return nullptr;
  }
  return engine;
}

PerCpuLogEngine::PerCpuLogEngine(uint32_t processorCount) : processorCount_(processorCount) {
  void* rings = platform::AllocateZeroed(sizeof(CpuLog) * RingCount());
  if (!rings) return;
  logs_ = static_cast<CpuLog*>(rings);
  std::uninitialized_value_construct_n(logs_, RingCount());
  Resize(kConfiguredLogSize);
}

PerCpuLogEngine::~PerCpuLogEngine() {
  if (!logs_) return;
  Resize(0);
  std::destroy_n(logs_, RingCount());
  platform::Release(logs_);
  logs_ = nullptr;
}

void PerCpuLogEngine::Destroy(uint32_t flags) {
  this->PerCpuLogEngine::~PerCpuLogEngine();
  if (flags & 1) platform::Release(this);
}

LogEngine* PerCpuLogEngine::CreateInstance() { return Create(static_cast<int32_t>(processorCount_)); }

// Closes every ring, waits until no write that claimed a slot before the close
// is still storing, and only then touches storage: a write never waits, and no
// storage is released under one.
uint32_t PerCpuLogEngine::Resize(uint32_t size) {
  if (size == kConfiguredLogSize) size = ConfiguredLogSize();
  enabled_.store(0, std::memory_order_seq_cst);
  for (uint32_t r = 0; r < RingCount(); ++r) logs_[r].Close();
  platform::Sleep(1);
  WaitForWritesInProgress();
  bool allocationFailed = false;
  for (uint32_t r = 0; r < RingCount(); ++r) {
    if (!SizeRing(logs_[r], size)) allocationFailed = true;
  }
  logSize_ = allocationFailed ? kInlineCapacity : size;
  return logSize_;
}

bool PerCpuLogEngine::SizeRing(CpuLog& ring, uint32_t size) {
  bool allocated = true;
  LogSlot* entries = ring.entries.load(std::memory_order_relaxed);
  if (!entries || size != ring.capacity.load(std::memory_order_relaxed)) {
    if (entries != ring.inlineEntries) platform::Release(entries);
    entries = ring.inlineEntries;
    uint32_t capacity = kInlineCapacity;
    if (size != 0) {
      if (LogSlot* heap = AllocateSlots(size)) {
        entries = heap;
        capacity = size;
      } else {
        allocated = false;
      }
    }
    ring.entries.store(entries, std::memory_order_relaxed);
    ring.capacity.store(capacity, std::memory_order_relaxed);
  }
  ring.Reset();
  return allocated;
}

void PerCpuLogEngine::Clear() { this->Resize(logSize_); }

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

void PerCpuLogEngine::Log(const Time64* time, uint32_t code) { Write(*time, code, kNoData); }
void PerCpuLogEngine::LogB(const Time64* time, uint32_t code) { Write(*time, code, kNoData); }
void PerCpuLogEngine::LogWithData(const Time64* time, uint32_t data, uint32_t code) {
  Write(*time, code, data);
}

void PerCpuLogEngine::LogNow(uint32_t code) {
  const Time64 now = ReadLogTime();
  this->LogB(&now, code);
}

void PerCpuLogEngine::LogNowGetTime(Time64* time, uint32_t code) {
  *time = ReadLogTime();
  this->LogB(time, code);
}

void PerCpuLogEngine::LogNowB(uint32_t code) {
  const Time64 now = ReadLogTime();
  this->LogB(&now, code);
}

void PerCpuLogEngine::LogNowGetTimeB(Time64* time, uint32_t code) {
  *time = ReadLogTime();
  this->LogB(time, code);
}

void PerCpuLogEngine::LogNowData256(uint32_t code) {
  const Time64 now = ReadLogTime();
  this->LogWithData(&now, 256, code);
}

void PerCpuLogEngine::LogNowData0(uint32_t code) {
  const Time64 now = ReadLogTime();
  this->LogWithData(&now, 0, code);
}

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
