// The module's timing engine: the performance counter scaled to nanoseconds.
#ifndef QUVANE_CLOCK_QPC_TIMING_ENGINE_H
#define QUVANE_CLOCK_QPC_TIMING_ENGINE_H

#include <atomic>
#include <cstdint>

#include "clock/clock_factors.h"
#include "clock/clock_record.h"
#include "clock/global_time_servo.h"
#include "clock/servo_status_words.h"
#include "clock/read_state.h"
#include "platform/counter_read.h"
#include "platform/own_processor_line.h"
#include "platform/platform.h"
#include "quvane/timing_engine.h"

namespace quvane {

enum EngineMode : uint32_t { kModeEvent = 0, kModeSleep = 1 };

inline constexpr uint32_t kStateAreaBytes = 12016;

using CounterReader = uint64_t (*)();

// Not final: forwarding slots reach their targets through the object's table,
// so a class that overrides a target changes the forwarding slot too.
class QpcTimingEngine : public TimingEngine {
 public:
  // The module's engine reads the performance counter inline, as how says.
  explicit QpcTimingEngine(platform::CounterRead how);
  // readCounter is the counter; tests pass a counter they control. A read
  // raises its own processor's line, as the module's engine does, unless the
  // counter names the processor: then that processor's line.
  explicit QpcTimingEngine(CounterReader readCounter);
  explicit QpcTimingEngine(platform::CounterWithProcessorFunction readCounter);

  // Allocates the records; false when they cannot be allocated.
  bool AllocateRecords();
  // Start-up calibration from the counter frequency in MHz; false, with
  // nothing changed, when the frequency gives no valid factors.
  bool Calibrate(double frequencyMHz);
  // Relaxed: the mode is one value read alone, publishing nothing else.
  void SetMode(EngineMode mode) { mode_.store(mode, std::memory_order_relaxed); }

  // The last-read line of each processor; a processor number past the count
  // folds onto the lines.
  uint32_t RecordCount() const { return recordCount_; }
  ClockRecord& RecordOf(uint32_t processor) {
    return records_[processor < recordCount_ ? processor : processor % recordCount_];
  }
  // The offset that global reads and the conversions use now.
  uint64_t OffsetInUse() const { return state_.OffsetInUse(); }
  OffsetSegment SegmentInUse() const { return state_.SegmentInUse(); }
  // The global time servo's offset (clock/global_time_servo.h), with the
  // clients' own offsets on top: from the first call on, every
  // SetGlobalOffset delta adds to what the servo gives. The segment is in use
  // when this returns. A step moves gOffsetGeneration, as a client's change
  // does; a slew is no change of the offset's kind that waits look for.
  void SteerGlobalOffset(const OffsetSegment& servo, bool step);
  // The servo's state, shown to clients in CopyState's first words
  // (clock/servo_status_words.h).
  void PublishServoStatus(const ServoStatus& status);
  bool OffsetPending() const { return state_.OffsetPending(); }
  ConversionSet SetInUse() const { return state_.SetInUse(); }
  // In the child of a fork: the parent's other threads are gone, so their
  // lock is let go and a rate change they left half done is finished.
  void ResetInForkChild();

  // The slots in the order and under the names (the B, C, D and Alt forms
  // included) that the binary interface fixes (quvane/timing_engine.h).
  uint64_t ReadLocalTime(Time64* out) override;
  uint64_t ReadLocalTimeB(Time64* out) override;
  uint64_t ReadGlobalTime(Time64* out) override;
  uint64_t ReadGlobalTimeB(Time64* out) override;
  uint64_t ReadLocalTimeC(Time64* out) override;
  uint64_t ReadLocalTimeD(Time64* out) override;
  uint64_t ReadGlobalTimeC(Time64* out) override;
  uint64_t ReadGlobalTimeD(Time64* out) override;
  uint64_t ReadRawCount(Time64* out) override;
  uint64_t ReadRawCountB(Time64* out) override;
  Time64* GetTimeUnitsPerSecond(Time64* out) override;
  Time64* GetCounterFrequency(Time64* out) override;
  double GetCounterFrequencyHz() override;
  void SetCounterFrequencyHz(double hz) override;
  int SetGlobalOffset(const Time64* delta) override;
  Time64* LocalToGlobal(Time64* out, const Time64* in) override;
  Time64* LocalToGlobalImpl(Time64* out, const Time64* in) override;
  Time64* GlobalToLocal(Time64* out, const Time64* in) override;
  Time64* GlobalToLocalImpl(Time64* out, const Time64* in) override;
  uint32_t MicrosToClocks32(const uint32_t* us) override;
  Time64* MicrosToClocks64(Time64* out, const Time64* us) override;
  uint32_t ClocksToMicros32(const uint32_t* clocks) override;
  uint64_t* ClocksToMicros64(uint64_t* out, const uint64_t* clocks) override;
  Time64* LocalToGlobalAlt(Time64* out, const Time64* in) override;
  Time64* LocalToGlobalImplAlt(Time64* out, const Time64* in) override;
  Time64* GlobalToLocalAlt(Time64* out, const Time64* in) override;
  Time64* GlobalToLocalImplAlt(Time64* out, const Time64* in) override;
  uint32_t MicrosToClocks32Alt(const uint32_t* us) override;
  Time64* MicrosToClocks64Alt(Time64* out, const Time64* us) override;
  uint32_t ClocksToMicros32Alt(const uint32_t* clocks) override;
  uint64_t* ClocksToMicros64Alt(uint64_t* out, const uint64_t* clocks) override;
  void CopyState(void* out, int full) override;
  uint32_t FindHistogramPeak(const uint32_t* samples, uint32_t count, uint32_t binWidth,
                             uint32_t maxBins) override;
  // The wait slots (defined in wait/engine_wait_slots.cpp) forward to the waits.
  uint32_t EventWait(void* handle, uint32_t timeoutUs) override;
  uint32_t EventWaitCallback(void* handle, const Time64* expiry, void* callback, void* callbackArg,
                             uint32_t isGlobal, EventNode** nodeOut) override;
  void ReleaseEventNode(EventNode* node) override;
  uint32_t WaitMicroSeconds(uint32_t us) override;
  uint32_t WaitUntilNextMultipleMicroSeconds(uint32_t periodUs) override;
  uint32_t WaitUntilMicroSeconds(uint32_t targetUs) override;
  uint32_t WaitClocks(uint32_t clocks) override;
  Time64* WaitUntilNextMultipleClocks64(Time64* out, const Time64* period) override;
  uint32_t WaitUntilNextMultipleClocks(uint32_t period) override;
  uint32_t WaitUntilClocks(uint32_t target) override;
  uint32_t WaitUntilClocks64(const Time64* target) override;
  void SetControlFlag(uint32_t code) override;
  int IsEventMode() override;
  void GetLastLocalTime(Time64* out) override;
  void GetLastLocalTimeImpl(Time64* out) override;
  void GetLastGlobalTime(Time64* out) override;
  void GetLastGlobalTimeImpl(Time64* out) override;
  void Destroy(uint32_t flags) override;
  void WaitUntilGlobalClocks64(const Time64* target, int32_t* status, Time64* time,
                               uint32_t generation) override;
  uint64_t ReadGlobalTimeAndGeneration(Time64* out, uint32_t* generation) override;
  void Reserved53() override;
  void Reserved54() override;
  // Slot 55: changes the rate to frequencyMHz from now on, with no jump in
  // time: the reference point is a fresh counter read at the old rate (before
  // any converted read, count 0 at time 0). A frequency without valid factors
  // changes nothing.
  virtual void Recalibrate(double frequencyMHz);

 protected:
  ~QpcTimingEngine();  // through Destroy only

 private:
  // Writers (Calibrate, Recalibrate, SetGlobalOffset) take turns; readers
  // never take it. A spin lock: the release store of unlock pairs with the
  // acquire exchange of the next lock. Reset runs in a forked child, which
  // has one thread, so relaxed suffices.
  class WriterLock {
   public:
    void lock();
    void unlock() { held_.store(false, std::memory_order_release); }
    void Reset() { held_.store(false, std::memory_order_relaxed); }

   private:
    std::atomic<bool> held_{false};
  };

  template <ReadKind kind>
  uint64_t Read(Time64* out);
  template <ReadKind kind>
  [[gnu::noinline]] uint64_t ReadOutOfLine(Time64* out);
  template <ReadKind kind>
  [[gnu::noinline]] uint64_t ReadInFull(Time64* out);
  [[gnu::noinline]] uint64_t RaiseLineAndStore(uint64_t localNs, uint64_t t, Time64* out);
  // Only a counter that names its processor does; the others leave it to
  // RaiseLine, which needs it only where there is no restartable sequence.
  static constexpr uint32_t kProcessorUnread = ~0u;
  uint64_t ReadCounter(uint32_t* processor) const {
    if (readCounterWithProcessor_) return readCounterWithProcessor_(processor);
    *processor = kProcessorUnread;
    return counterInline_ ? platform::ReadCounterInline(inlineRead_) : readCounter_();
  }
  // Raises the read's line: its own processor's in a restartable sequence
  // where the threads have one (the last record takes the reads of a thread
  // that has none), else the record of the processor the read named, by
  // compare-and-swap.
  void RaiseLine(uint32_t processor, uint64_t ns) {
    if (ownLines_) [[likely]] {
      if (platform::RaiseOwnProcessorLine(&records_[0].lastNs, recordCount_ - 1, ns)) [[likely]]
        return;
      processor = recordCount_ - 1;
    } else if (processor == kProcessorUnread) {
      processor = platform::ProcessorForLine(inlineRead_);
    }
    RecordOf(processor).Raise(ns);
  }
  uint64_t LastLocalNs() const;

  unsigned char stateArea_[kStateAreaBytes] = {};
  std::atomic<uint32_t> mode_{kModeEvent};
  std::atomic<double> frequencyMHz_{0.0};
  std::atomic<uint64_t> frequencyHz_{0};
  ReadState state_;
  WriterLock writeLock_;
  bool counterInline_ = false;
  bool ownLines_ = false;
  // The counter is the TSC read inline and the lines are raised in
  // restartable sequences: the read that the slots make inline.
  bool tscOwnLines_ = false;
  // The counter is read inline and, with no restartable sequences, the
  // lines are raised by compare-and-swap on RDPID's processor.
  bool rdpidLines_ = false;
  platform::CounterRead inlineRead_{};
  CounterReader readCounter_ = nullptr;
  platform::CounterWithProcessorFunction readCounterWithProcessor_ = nullptr;
  ClockRecord* records_ = nullptr;
  uint32_t recordCount_ = 0;
  // The servo's state words, all 0 while none runs.
  std::atomic<uint32_t> servoStatus_[kServoStatusWords] = {};
  // Under writeLock_: whether a servo steers, its latest segment, and the
  // sum of the clients' deltas since.
  bool steered_ = false;
  OffsetSegment servoSegment_;
  uint64_t clientOffset_ = 0;
};

// The module's start-up routine: registers to never, builds and calibrates the
// engine in sleep mode, publishes it in gTimingEngine, sets the CPU speed.
// 0 on success; nonzero, with gTimingEngine null, on failure.
int iTSCEvent_Initialize_C();
// As above, on a counter and frequency that the caller supplies.
int InitializeTimingEngine(platform::CounterRead how, int64_t countsPerSecond);
int InitializeTimingEngine(CounterReader readCounter, int64_t countsPerSecond);
int InitializeTimingEngine(platform::CounterWithProcessorFunction readCounter, int64_t countsPerSecond);

}  // namespace quvane

#endif
