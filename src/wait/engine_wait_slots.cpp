// The timing engine's wait slots, defined beside the waits they hand to: the
// engine's class declares them and clock/ knows nothing of the waits. Each slot
// hands its arguments unchanged to the exported wait.
#include "clock/qpc_timing_engine.h"
#include "quvane/quvane.h"
#include "wait/clock_waits.h"
#include "wait/event_queue.h"

namespace quvane {

uint32_t QpcTimingEngine::EventWait(void* handle, uint32_t timeoutUs) {
  return quvane_iTSCEvent_Wait_C(handle, timeoutUs);
}

uint32_t QpcTimingEngine::EventWaitCallback(void* handle, const Time64* expiry, void* callback,
                                            void* callbackArg, uint32_t isGlobal, EventNode** nodeOut) {
  // The export is given the address of this local copy, so a change the caller makes to *expiry
  // after entry does not reach it.
  const Time64 expiryCopy = *expiry;
  return quvane_iTSCEvent_Wait_Callback_C(handle, &expiryCopy, callback, callbackArg, isGlobal, nodeOut);
}

// The qualifier is needed: inside the member the bare name finds the member itself, which would
// then call itself without end.
void QpcTimingEngine::ReleaseEventNode(EventNode* node) { quvane::ReleaseEventNode(node); }

uint32_t QpcTimingEngine::WaitMicroSeconds(uint32_t us) { return quvane_iTSC_WaitMicroSeconds_C(us); }

uint32_t QpcTimingEngine::WaitUntilNextMultipleMicroSeconds(uint32_t periodUs) {
  return quvane_iTSC_WaitUntilNextMultipleMicroSeconds_C(periodUs);
}

uint32_t QpcTimingEngine::WaitUntilMicroSeconds(uint32_t targetUs) {
  return quvane_iTSC_WaitUntilMicroSeconds_C(targetUs);
}

uint32_t QpcTimingEngine::WaitClocks(uint32_t clocks) { return quvane_iTSC_WaitClocks_C(clocks); }

Time64* QpcTimingEngine::WaitUntilNextMultipleClocks64(Time64* out, const Time64* period) {
  // Qualified for the same reason as the node release above: the member hides the namespace
  // function of that name.
  return quvane::WaitUntilNextMultipleClocks64(out, period);
}

uint32_t QpcTimingEngine::WaitUntilNextMultipleClocks(uint32_t period) {
  // The export widens period to 64 bits and runs the same wait as the slot above, so this returns
  // the low word of that wait's time.
  return quvane_iTSC_WaitUntilNextMultipleClocks_C(period);
}

uint32_t QpcTimingEngine::WaitUntilClocks(uint32_t target) { return quvane_iTSC_WaitUntilClocks_C(target); }

uint32_t QpcTimingEngine::WaitUntilClocks64(const Time64* target) {
  return quvane_iTSC_WaitUntilClocks64_C(target);
}

void QpcTimingEngine::WaitUntilGlobalClocks64(const Time64* target, int32_t* status, Time64* time,
                                              uint32_t generation) {
  // status and time may be null here, since the export tests each pointer before writing through
  // it.
  quvane_iTSC_WaitUntilGlobalClocks64_C(target, status, time, generation);
}

}  // namespace quvane
