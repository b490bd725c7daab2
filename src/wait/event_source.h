// The library's own event source, switched on by the configuration key
// SystemSettings/TimingEngineEventSource. It makes the waiter nodes, enables
// the queue and event mode, and from one thread of its own (a timer thread
// over the sorted queue, asleep until the earliest expiry or a wake) fires
// each queued node at its local expiry, serves DC requests and raises the
// queue's expiry word gNextExpiry.
#ifndef QUVANE_WAIT_EVENT_SOURCE_H
#define QUVANE_WAIT_EVENT_SOURCE_H

#include <cstdint>

#include "clock/qpc_timing_engine.h"
#include "quvane/time64.h"

namespace quvane {

// Nodes made at start; a wait that finds none free does not wait, by the
// queue's rules (the relative and absolute waits return their final read,
// the event waits 128).
inline constexpr uint32_t kEventSourceNodes = 256;

// True when the key in the initialisation file at path reads nonzero, as
// GetPrivateProfileIntA reads it ("1", "12abc", "-1"); absent, empty, "0"
// or text without leading digits ("abc") leave the source off.
bool EventSourceConfigured(const char* path);
// Starts the source when the module's configuration file turns it on.
void StartConfiguredEventSource();
// Makes the nodes, enables the queue and event mode on gTimingEngine and
// starts the thread, without waiting for it to run. False, with everything
// left as before, when any step fails or a source already runs.
bool StartEventSource();
// Sleep mode first, then the thread fires every node still queued, waits up
// to a second for the nodes to come back, disables the queue and ends; the
// nodes are freed once all are back. The wait for the thread is
// platform::JoinThread's: where it gives up (a client's callback outlived it),
// the thread keeps the library's code mapped and ends on its own, and false
// says that it may still read the timing engine. With processTerminating the
// thread and everything it holds are abandoned without waiting (false).
bool StopEventSource(bool processTerminating);
bool EventSourceRunning();
// Cuts the source's sleep short: gNextExpiry was lowered.
void WakeEventSource();

// One pass of the source at local time now: fires every unfired queued node
// whose local expiry has come, a self-timed one (InsertSelfTimedNode) only a
// grace after it, every one with fireAll; serves a DC request
// whose time has come, raises gNextExpiry when it was served, and returns
// the earliest local time at which the source must act again.
Time64 ServeEventQueue(Time64 now, bool fireAll);

}  // namespace quvane

#endif
