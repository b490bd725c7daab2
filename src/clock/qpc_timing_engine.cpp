#include "clock/qpc_timing_engine.h"

#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "clock/engine_registers.h"
#include "platform/allocation.h"
#include "time/time64_ops.h"

namespace quvane {

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;

void Store(Time64* out, uint64_t v) { StoreTime(out, FromU64(v)); }
}  // namespace

QpcTimingEngine::QpcTimingEngine(platform::CounterRead how)
    : counterInline_(true),
      ownLines_(platform::ProcessHasRestartableSequences()),
      tscOwnLines_(how.tsc && ownLines_),
      rdpidLines_(!ownLines_ && how.rdpid),
      inlineRead_(how) {}

QpcTimingEngine::QpcTimingEngine(CounterReader readCounter)
    : ownLines_(platform::ProcessHasRestartableSequences()), readCounter_(readCounter) {}

QpcTimingEngine::QpcTimingEngine(platform::CounterWithProcessorFunction readCounter)
    : readCounterWithProcessor_(readCounter) {}

QpcTimingEngine::~QpcTimingEngine() {
  if (records_) {
    for (uint32_t i = 0; i < recordCount_; ++i) records_[i].~ClockRecord();
    platform::Release(records_);
    records_ = nullptr;
  }
}

bool QpcTimingEngine::AllocateRecords() {
  // A line for every number a processor can have, however sparse.
  const uint32_t count = platform::ProcessorNumberLimit() + 1;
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

// --- Writers ---

// Writers are rare and short; one that finds the lock held lets the holder run.
void QpcTimingEngine::WriterLock::lock() {
  while (held_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
}

void QpcTimingEngine::ResetInForkChild() {
  writeLock_.Reset();
  uint32_t processor;
  state_.FinishAbandonedChange(ReadCounter(&processor));
}

bool QpcTimingEngine::Calibrate(double frequencyMHz) {
  const std::optional<ClockFactors> factors = ComputeClockFactors(frequencyMHz);
  if (!factors) return false;
  std::lock_guard<WriterLock> lock(writeLock_);
  // Relaxed: the frequencies are reported, each read alone; no conversion
  // uses them (the factors go through the read state).
  frequencyMHz_.store(frequencyMHz, kRelaxed);
  frequencyHz_.store(ToU64(FrequencyHzOf(frequencyMHz)), kRelaxed);
  state_.SetStartFactors(factors->nsPerCountInt, ToU64(factors->nsPerCountFrac));
  return true;
}

void QpcTimingEngine::Recalibrate(double frequencyMHz) {
  const std::optional<ClockFactors> factors = ComputeClockFactors(frequencyMHz);
  if (!factors) return;
  std::lock_guard<WriterLock> lock(writeLock_);
  frequencyMHz_.store(frequencyMHz, kRelaxed);
  state_.ChangeRate(factors->nsPerCountInt, ToU64(factors->nsPerCountFrac), [this] {
    uint32_t processor;
    return ReadCounter(&processor);
  });
}

int QpcTimingEngine::SetGlobalOffset(const Time64* delta) {
  {
    std::lock_guard<WriterLock> lock(writeLock_);
    if (steered_) {
      clientOffset_ += ToU64(*delta);
      state_.ChangeSegment(OffsetSegment{servoSegment_.offset + clientOffset_, servoSegment_.rates});
    } else {
      state_.ChangeOffset(ToU64(*delta));
    }
  }
  // Release: the new offset is published before its number, for
  // ReadGlobalTimeAndGeneration's acquire load.
  gOffsetGeneration.fetch_add(1, std::memory_order_release);
  return 0;
}

// The read after the change adopts it, so readers on the old slot stop at
// once rather than at some later read.
void QpcTimingEngine::SteerGlobalOffset(const OffsetSegment& servo, bool step) {
  {
    std::lock_guard<WriterLock> lock(writeLock_);
    steered_ = true;
    servoSegment_ = servo;
    state_.ChangeSegment(OffsetSegment{servo.offset + clientOffset_, servo.rates});
  }
  if (step) gOffsetGeneration.fetch_add(1, std::memory_order_release);  // as in SetGlobalOffset
  Time64 adopted;
  Read<kReadGlobal>(&adopted);
}

// --- Time reads ---

// A read on the TSC, in a process whose threads have restartable sequences,
// is the steady read and its own processor's line, inline in the slot behind
// one test. A read of the inline counter elsewhere, with the processor from
// RDPID, is the steady read and a compare-and-swap on that processor's line,
// also inline: after a counter read that enters the system (Wine's), every
// call and branch left on the path costs. Every other read goes out of line.
// The orders on the path are ReadSteady's (clock/read_state.h, each with
// its pair) and the line's relaxed raise (clock/clock_record.h).
template <ReadKind kind>
uint64_t QpcTimingEngine::Read(Time64* out) {
  uint64_t t, localNs;
  if (kind != kReadRaw && tscOwnLines_) [[likely]] {
    if (state_.ReadSteady<kind>([] { return platform::ReadCounterInline(platform::kTscRead); }, &t, &localNs))
        [[likely]] {
      if (platform::RaiseOwnProcessorLine(&records_[0].lastNs, recordCount_ - 1, localNs)) [[likely]] {
        Store(out, t);
        return t;
      }
      return RaiseLineAndStore(localNs, t, out);
    }
  } else if (kind != kReadRaw && rdpidLines_) {
    if (state_.ReadSteady<kind>([this] { return platform::ReadCounterInline(inlineRead_); }, &t, &localNs))
        [[likely]] {
      RecordOf(platform::RdpidProcessor()).Raise(localNs);
      Store(out, t);
      return t;
    }
  }
  return ReadOutOfLine<kind>(out);
}

// The steady read on any other counter, its line then raised by RaiseLine;
// every read of a counter that names its processor takes the full form.
template <ReadKind kind>
uint64_t QpcTimingEngine::ReadOutOfLine(Time64* out) {
  if (kind != kReadRaw && !readCounterWithProcessor_) {
    uint64_t t, localNs;
    if (state_.ReadSteady<kind>(
            [this] {
              uint32_t processor;
              return ReadCounter(&processor);
            },
            &t, &localNs))
      return RaiseLineAndStore(localNs, t, out);
  }
  return ReadInFull<kind>(out);
}

uint64_t QpcTimingEngine::RaiseLineAndStore(uint64_t localNs, uint64_t t, Time64* out) {
  RaiseLine(kProcessorUnread, localNs);
  Store(out, t);
  return t;
}

template <ReadKind kind>
uint64_t QpcTimingEngine::ReadInFull(Time64* out) {
  uint32_t processor = kProcessorUnread;
  uint64_t localNs;
  const uint64_t t = state_.Read<kind>([this, &processor] { return ReadCounter(&processor); }, &localNs);
  if (kind == kReadRaw) {
    Store(out, t);
    return t;
  }
  return RaiseLineAndStore(localNs, t, out);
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

// The number is taken before the time, so that a change landing between the
// two pairs the earlier number with the later time: a wait given them reports
// a change already in the time (the caller reads again), never misses one.
// Taken after, the later number would cover a time read on the old offset.
uint64_t QpcTimingEngine::ReadGlobalTimeAndGeneration(Time64* out, uint32_t* generation) {
  // Acquire pairs with the release increment in SetGlobalOffset and
  // SteerGlobalOffset: a read that sees a change's number reads its offset,
  // and the read below cannot be taken before this load.
  *generation = gOffsetGeneration.load(std::memory_order_acquire);
  return Read<kReadGlobal>(out);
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

// Reads never step back, so the latest read is the one with the latest time.
// Relaxed loads, as the lines' raises are (clock/clock_record.h).
uint64_t QpcTimingEngine::LastLocalNs() const {
  uint64_t latest = 0;
  for (uint32_t i = 0; i < recordCount_; ++i) {
    const uint64_t ns = records_[i].lastNs.load(kRelaxed);
    if (ns > latest) latest = ns;
  }
  return latest;
}

void QpcTimingEngine::GetLastLocalTimeImpl(Time64* out) { Store(out, LastLocalNs()); }

void QpcTimingEngine::GetLastGlobalTime(Time64* out) { GetLastGlobalTimeImpl(out); }

void QpcTimingEngine::GetLastGlobalTimeImpl(Time64* out) {
  const uint64_t local = LastLocalNs();
  Store(out, local + OffsetAt(SegmentInUse(), local));
}

// --- State copy ---

// The state area is zero; a running servo's state covers its first words.
// The words are relaxed: each is a value shown alone, and a copy taken
// during a publication may mix two statuses' words.
void QpcTimingEngine::CopyState(void* out, int full) {
  std::memcpy(out, stateArea_, full ? kStateAreaBytes : 16);
  uint32_t words[kServoStatusWords];
  for (uint32_t i = 0; i < kServoStatusWords; ++i) words[i] = servoStatus_[i].load(kRelaxed);
  if (words[0] != 0) std::memcpy(out, words, sizeof words);
}

void QpcTimingEngine::PublishServoStatus(const ServoStatus& status) {
  uint32_t words[kServoStatusWords];
  EncodeServoStatus(status, words);
  for (uint32_t i = 0; i < kServoStatusWords; ++i) servoStatus_[i].store(words[i], kRelaxed);
}

}  // namespace quvane
