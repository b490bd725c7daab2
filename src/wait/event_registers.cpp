// gNextExpiry and gDcRequest, and the exported requests that lower them. Both
// registers are whole 64-bit values changed by compare-and-swap, so an event
// source never reads half a value and a concurrent lower is never undone.
#include <atomic>
#include <cstdio>

#include "clock/engine_registers.h"
#include "clock/qpc_timing_engine.h"
#include "quvane/quvane.h"
#include "time/time64_ops.h"
#include "wait/event_registers.h"
#include "wait/event_source.h"
#include "wait/wait_frame.h"

namespace quvane {

namespace {

// Stores x in reg when x is earlier than the value there; true when it did.
// The first load may be relaxed: the compare-and-swap checks the value it
// acts on, and a failed one reloads it. The release pairs with the source's
// acquire loads of the register (ServeEventQueue, ServeDcRequest); the value
// is the whole message, nothing else is published with it.
bool LowerRegister(std::atomic<uint64_t>& reg, Time64 x) {
  uint64_t current = reg.load(std::memory_order_relaxed);
  while (TimeLess(x, FromU64(current))) {
    if (reg.compare_exchange_weak(current, ToU64(x), std::memory_order_release,
                                  std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

Time64 GlobalToLocal(QpcTimingEngine* engine, const Time64& global) {
  Time64 local;
  engine->GlobalToLocal(&local, &global);
  return local;
}

}  // namespace

std::atomic<uint64_t> gSourceWake{ToU64(kTimeNever)};

// Pairs with the release store at the end of ServeEventQueue. An insert
// calls this under the queue's lock, which orders it against the whole pass;
// a request outside the lock may read the last pass's value (see what is not
// promised in wait/event_queue_lock.h).
void WakeEventSourceBefore(Time64 t) {
  if (TimeLess(t, FromU64(gSourceWake.load(std::memory_order_acquire)))) WakeEventSource();
}

void LowerNextExpiry(Time64 x) {
  if (LowerRegister(gNextExpiry, x)) {
    WakeEventSource();
  } else {
    WakeEventSourceBefore(x);
  }
}

}  // namespace quvane

extern "C" {

uint32_t quvane_iTSC_SetCallbackTime(const Time64* time, uint32_t flags) {
  using namespace quvane;
  QpcTimingEngine* engine = Engine();
  if (!engine) return 0;
  LowerNextExpiry((flags & 0x80000000u) ? GlobalToLocal(engine, *time) : *time);
  return 1;
}

uint32_t quvane_iTSC_WaitUntilClocksDC_C(int32_t flag, const Time64* target, void*, void*) {
  using namespace quvane;
  QpcTimingEngine* engine = Engine();
  if (!engine) return 1;
  if (flag != 0) {
    std::printf("BUM...\n");
  } else if (!LowerRegister(gDcRequest, *target)) {
    // Pairs with ServeDcRequest's acquire load, as a lowering does.
    if (TimeEqual(*target, kTimeNever)) gDcRequest.store(ToU64(kTimeNever), std::memory_order_release);
    return 1;
  }
  LowerNextExpiry(GlobalToLocal(engine, *target));
  return 0;
}

void quvane_iTSC_SetCallback(void*, void*) {}

}  // extern "C"
