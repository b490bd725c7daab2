// Placeholders until the waits subsystem lands: every wait returns at once.
#include "quvane/quvane.h"
#include "wait/clock_waits.h"
#include "wait/event_queue.h"

namespace quvane {
// Null is also what the waits see when no node is free, so a caller must test the result before
// using it.
EventNode* AcquireEventNode() { return nullptr; }
// Zero is the result the waits read as queued, though nothing is linked here; a caller that stops
// at a null node never gets this far.
int32_t InsertEventNode(EventNode*, const Time64*, void*, void*) { return 0; }
void ReleaseEventNode(EventNode*) {}
// Writes through out unchecked, so out must not be null; the period is never read, so a zero one
// divides nothing.
Time64* WaitUntilNextMultipleClocks64(Time64* out, const Time64*) { *out = Time64{0, 0}; return out; }
}  // namespace quvane

extern "C" {
// Zero here is no clock reading: it is also the answer of a wait that finds no engine.
uint32_t quvane_iTSC_WaitMicroSeconds_C(uint32_t) { return 0; }
uint32_t quvane_iTSC_WaitUntilMicroSeconds_C(uint32_t) { return 0; }
uint32_t quvane_iTSC_WaitUntilNextMultipleMicroSeconds_C(uint32_t) { return 0; }
uint32_t quvane_iTSC_WaitClocks_C(uint32_t) { return 0; }
uint32_t quvane_iTSC_WaitUntilClocks_C(uint32_t) { return 0; }
uint32_t quvane_iTSC_WaitUntilClocks64_C(const Time64*) { return 0; }
uint32_t quvane_iTSC_WaitUntilNextMultipleClocks_C(uint32_t) { return 0; }
// Neither output is written, so the caller's variables keep their earlier values.
void quvane_iTSC_WaitUntilGlobalClocks64_C(const Time64*, int32_t*, Time64*, uint32_t) {}
uint32_t quvane_iTSCEvent_Wait_C(void*, uint32_t) { return 128; }
// 128 means nothing was queued: the callback never runs and the node pointer is left unwritten.
uint32_t quvane_iTSCEvent_Wait_Callback_C(void*, const Time64*, void*, void*, uint32_t, EventNode**) { return 128; }
void quvane_iTSCEvent_Wait_CallbackDC_C(EventNode*) {}
void quvane_iTSC_SetCallback(void*, void*) {}
uint32_t quvane_iTSC_SetCallbackTime(const Time64*, uint32_t) { return 1; }
uint32_t quvane_iTSC_WaitUntilClocksDC_C(int32_t, const Time64*, void*, void*) { return 1; }
// Null reports failure, as 0 does from the three calls below.
void* quvane_CreateEvent(int, int) { return nullptr; }
int quvane_SetEvent(void*) { return 0; }
int quvane_ResetEvent(void*) { return 0; }
int quvane_CloseHandle(void*) { return 0; }
}
