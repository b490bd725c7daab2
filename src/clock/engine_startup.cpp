#include "clock/engine_registers.h"
#include "clock/qpc_timing_engine.h"
#include "platform/allocation.h"
#include "platform/platform.h"
#include "time/time64_ops.h"

namespace quvane {

namespace {

void ResetEngineInForkChild() {
  if (QpcTimingEngine* engine = gTimingEngine.load(std::memory_order_relaxed)) engine->ResetInForkChild();
}

void ResetInForkChildOnce() {
  static const bool registered = (platform::CallInForkChild(ResetEngineInForkChild), true);
  (void)registered;
}

template <typename Counter>
int Initialize(Counter readCounter, int64_t countsPerSecond) {
  ResetInForkChildOnce();
  ClearEventSourceRegisters();
  QpcTimingEngine* engine = platform::CreateObject<QpcTimingEngine>(readCounter);
  if (!engine) return 1;
  // The frequency as the high word (signed) and the low word of the 64-bit
  // count, scaled by the double 0.000001 rather than divided by 1e6.
  const auto frequency = static_cast<uint64_t>(countsPerSecond);
  const double frequencyMHz = (static_cast<int32_t>(frequency >> 32) * 4294967296.0 +
                               static_cast<uint32_t>(frequency)) * 0.000001;
  // A counter whose frequency gives no valid factors would give no clock.
  if (!engine->AllocateRecords() || !engine->Calibrate(frequencyMHz)) {
    engine->Destroy(1);
    return 1;
  }
  engine->SetMode(kModeSleep);
  gTimingEngine.store(engine, std::memory_order_release);
  gCpuSpeedMHz.store(1000, std::memory_order_relaxed);
  return 0;
}

}  // namespace

int InitializeTimingEngine(platform::CounterRead how, int64_t countsPerSecond) {
  return Initialize(how, countsPerSecond);
}

int InitializeTimingEngine(CounterReader readCounter, int64_t countsPerSecond) {
  return Initialize(readCounter, countsPerSecond);
}

int InitializeTimingEngine(platform::CounterWithProcessorFunction readCounter, int64_t countsPerSecond) {
  return Initialize(readCounter, countsPerSecond);
}

int iTSCEvent_Initialize_C() {
  return InitializeTimingEngine(platform::ChooseCounterRead(), platform::PerformanceFrequency());
}

}  // namespace quvane
