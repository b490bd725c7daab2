// The registers through which the module tells the event source what to act on next.
#ifndef QUVANE_WAIT_EVENT_REGISTERS_H
#define QUVANE_WAIT_EVENT_REGISTERS_H

#include "quvane/time64.h"

namespace quvane {

// Lowers gNextExpiry to x when x is earlier in the time ordering, and then
// wakes the event source; never raises it.
void LowerNextExpiry(Time64 x);

}  // namespace quvane

#endif
