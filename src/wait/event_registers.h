// The registers through which the module tells the event source what to act
// on next: the queue's expiry word gNextExpiry and the DC request gDcRequest
// (both in clock/engine_registers.h, with the engine's other registers), and
// the source's wake word gSourceWake here.
#ifndef QUVANE_WAIT_EVENT_REGISTERS_H
#define QUVANE_WAIT_EVENT_REGISTERS_H

#include <atomic>
#include <cstdint>

#include "quvane/time64.h"

namespace quvane {

// The source's wake word: the local time of the library's source's next pass,
// stored by each pass under the queue's lock. It can lie past gNextExpiry,
// which may name a self-timed node in its grace: an earlier expiry or request
// must still wake the source.
extern std::atomic<uint64_t> gSourceWake;

// Wakes the event source when t comes before its next pass.
void WakeEventSourceBefore(Time64 t);
// Lowers gNextExpiry to x when x is earlier in the time ordering, and then
// wakes the event source (also when x comes before its next pass); never
// raises it.
void LowerNextExpiry(Time64 x);

}  // namespace quvane

#endif
