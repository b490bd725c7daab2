#include "clock/qpc_timing_engine.h"

#include <cstring>
#include <new>

#include "clock/module_state.h"
#include "platform/allocation.h"
#include "time/time64_ops.h"

namespace quvane {

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;

void Store(Time64* out, uint64_t v) { StoreTime(out, FromU64(v)); }
}  // namespace

QpcTimingEngine::QpcTimingEngine(CounterReader readCounter) : readCounter_(readCounter) {}

QpcTimingEngine::~QpcTimingEngine() {
  if (records_) {
    for (uint32_t i = 0; i < recordCount_; ++i) records_[i].~ClockRecord();
    platform::Release(records_);
    records_ = nullptr;
  }
}

bool QpcTimingEngine::AllocateRecords() {
  const uint32_t count = static_cast<uint32_t>(CachedProcessorCount()) + 1;
  void* storage = platform::AllocateZeroed(sizeof(ClockRecord) * count);
  if (!storage) return false;
  records_ = static_cast<ClockRecord*>(storage);
  for (uint32_t i = 0; i < count; ++i) new (&records_[i]) ClockRecord();
  recordCount_ = count;
  return true;
}

void QpcTimingEngine::Destroy(uint32_t flags) {
  this->QpcTimingEngine::~QpcTimingEngine();
  if (flags & 1u) platform::Release(this);
}

// --- Publishing: writers store the engine's values, then raise the flags ---

QpcTimingEngine::Published QpcTimingEngine::LoadPublished() const {
  for (;;) {
    const uint32_t before = publishSequence_.load(std::memory_order_acquire);
    Published p;
    p.refRawCount = refRawCount_.load(std::memory_order_acquire);
    p.refNs = refNs_.load(std::memory_order_acquire);
    p.nsPerCountFrac = nsPerCountFrac_.load(std::memory_order_acquire);
    p.globalOffset = globalOffset_.load(std::memory_order_acquire);
    p.nsPerCountInt = nsPerCountInt_.load(std::memory_order_acquire);
    if ((before & 1u) == 0 && publishSequence_.load(kRelaxed) == before) return p;
  }
}

void QpcTimingEngine::Publish(const Published& values, std::atomic<uint32_t> ClockRecord::*flag) {
  publishSequence_.fetch_add(1, std::memory_order_acq_rel);
  refRawCount_.store(values.refRawCount, std::memory_order_release);
  refNs_.store(values.refNs, std::memory_order_release);
  nsPerCountFrac_.store(values.nsPerCountFrac, std::memory_order_release);
  globalOffset_.store(values.globalOffset, std::memory_order_release);
  nsPerCountInt_.store(values.nsPerCountInt, std::memory_order_release);
  publishSequence_.fetch_add(1, std::memory_order_release);
  for (uint32_t i = 0; i < recordCount_; ++i) (records_[i].*flag).store(1, std::memory_order_release);
}

void QpcTimingEngine::StoreFactors(const ClockFactors& factors, double frequencyMHz, Published& values) {
  frequencyMHz_.store(frequencyMHz, kRelaxed);
  values.nsPerCountInt = factors.nsPerCountInt;
  values.nsPerCountFrac = ToU64(factors.nsPerCountFrac);
}

bool QpcTimingEngine::Calibrate(double frequencyMHz) {
  const std::optional<ClockFactors> factors = ComputeClockFactors(frequencyMHz);
  if (!factors) return false;
  std::lock_guard<std::mutex> lock(writeLock_);
  Published values = LoadPublished();
  StoreFactors(*factors, frequencyMHz, values);
  frequencyHz_.store(ToU64(FrequencyHzOf(frequencyMHz)), kRelaxed);
  Publish(values, &ClockRecord::factorsPending);
  for (uint32_t i = 0; i < recordCount_; ++i) records_[i].offsetPending.store(1, std::memory_order_release);
  return true;
}

// The new reference point is record 0's last converted read. Its time is
// worked out from its counter value with record 0's conversion set, which is
// the time that read produced; taking the two stored values instead could pair
// one reader's count with another's time.
void QpcTimingEngine::Recalibrate(double frequencyMHz) {
  const std::optional<ClockFactors> factors = ComputeClockFactors(frequencyMHz);
  if (!factors) return;
  std::lock_guard<std::mutex> lock(writeLock_);
  Published values = LoadPublished();
  StoreFactors(*factors, frequencyMHz, values);
  ClockRecord& record = records_[0];
  values.refRawCount = record.lastRawCount.load(kRelaxed);
  values.refNs = CountToNs(record.Snapshot(), values.refRawCount);
  Publish(values, &ClockRecord::factorsPending);
}

// The base of the new offset is the offset that record 0 uses now.
int QpcTimingEngine::SetGlobalOffset(const Time64* delta) {
  {
    std::lock_guard<std::mutex> lock(writeLock_);
    Published values = LoadPublished();
    values.globalOffset = records_[0].OffsetInUse() + ToU64(*delta);
    Publish(values, &ClockRecord::offsetPending);
  }
  gOffsetGeneration.fetch_add(1, kRelaxed);
  return 0;
}

// A refresh clears each flag before it copies, so a change published during
// the copy raises the flag again and is taken at the next read.
void QpcTimingEngine::RefreshPendingRecord(ClockRecord& record) {
  if (!record.BeginChange()) return;
  const bool offset = record.offsetPending.exchange(0, std::memory_order_acq_rel) != 0;
  const bool factors = record.factorsPending.exchange(0, std::memory_order_acq_rel) != 0;
  const Published p = LoadPublished();
  if (offset) record.offset.store(p.globalOffset, std::memory_order_release);
  if (factors) {
    record.nsPerCountInt.store(p.nsPerCountInt, std::memory_order_release);
    record.nsPerCountFrac.store(p.nsPerCountFrac, std::memory_order_release);
    record.baseRawCount.store(p.refRawCount, std::memory_order_release);
    record.baseNs.store(p.refNs, std::memory_order_release);
    record.lastRawCount.store(p.refRawCount, kRelaxed);
    record.lastNs.store(p.refNs, kRelaxed);
  }
  record.EndChange();
}

// --- Time reads ---

template <ReadKind kind>
uint64_t QpcTimingEngine::Read(Time64* out) {
  const uint64_t count = readCounter_();
  ClockRecord& record = records_[0];
  RefreshRecord(record);
  const uint64_t t = ConvertCount(count, record, kind);
  Store(out, t);
  return t;
}

uint64_t QpcTimingEngine::ReadLocalTime(Time64* out) { return Read<kReadLocal>(out); }
uint64_t QpcTimingEngine::ReadLocalTimeB(Time64* out) { return Read<kReadLocal>(out); }
uint64_t QpcTimingEngine::ReadGlobalTime(Time64* out) { return Read<kReadGlobal>(out); }
uint64_t QpcTimingEngine::ReadGlobalTimeB(Time64* out) { return Read<kReadGlobal>(out); }
uint64_t QpcTimingEngine::ReadLocalTimeC(Time64* out) { return Read<kReadLocal>(out); }
uint64_t QpcTimingEngine::ReadLocalTimeD(Time64* out) { return Read<kReadLocal>(out); }
uint64_t QpcTimingEngine::ReadGlobalTimeC(Time64* out) { return Read<kReadGlobal>(out); }
uint64_t QpcTimingEngine::ReadGlobalTimeD(Time64* out) { return Read<kReadGlobal>(out); }
uint64_t QpcTimingEngine::ReadRawCount(Time64* out) { return Read<kReadRaw>(out); }
uint64_t QpcTimingEngine::ReadRawCountB(Time64* out) { return Read<kReadRaw>(out); }

uint64_t QpcTimingEngine::ReadGlobalTimeAndGeneration(Time64* out, uint32_t* generation) {
  const uint64_t t = Read<kReadGlobal>(out);
  *generation = gOffsetGeneration.load(kRelaxed);
  return t;
}

// --- Frequency ---

Time64* QpcTimingEngine::GetTimeUnitsPerSecond(Time64* out) {
  StoreTime(out, Time64{1000000000u, 0});
  return out;
}

Time64* QpcTimingEngine::GetCounterFrequency(Time64* out) {
  Store(out, frequencyHz_.load(kRelaxed));
  return out;
}

double QpcTimingEngine::GetCounterFrequencyHz() { return frequencyMHz_.load(kRelaxed) * 1000000.0; }

void QpcTimingEngine::SetCounterFrequencyHz(double hz) { Recalibrate(hz / 1000000.0); }

int QpcTimingEngine::IsEventMode() { return mode_.load(kRelaxed) == kModeEvent ? 1 : 0; }

void QpcTimingEngine::SetControlFlag(uint32_t) {}
void QpcTimingEngine::Reserved53() {}
void QpcTimingEngine::Reserved54() {}

// --- Last time read ---

void QpcTimingEngine::GetLastLocalTime(Time64* out) { GetLastLocalTimeImpl(out); }

void QpcTimingEngine::GetLastLocalTimeImpl(Time64* out) { Store(out, records_[0].lastNs.load(kRelaxed)); }

void QpcTimingEngine::GetLastGlobalTime(Time64* out) { GetLastGlobalTimeImpl(out); }

void QpcTimingEngine::GetLastGlobalTimeImpl(Time64* out) {
  ClockRecord& record = records_[0];
  Store(out, record.lastNs.load(kRelaxed) + record.OffsetInUse());
}

// --- State copy ---

void QpcTimingEngine::CopyState(void* out, int full) {
  std::memcpy(out, stateArea_, full ? kStateAreaBytes : 16);
}

}  // namespace quvane
