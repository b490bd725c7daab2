// The clock wait that has no export of its own (engine slot 40).
#ifndef QUVANE_WAIT_CLOCK_WAITS_H
#define QUVANE_WAIT_CLOCK_WAITS_H

#include "quvane/time64.h"

namespace quvane {

Time64* WaitUntilNextMultipleClocks64(Time64* out, const Time64* period);

}  // namespace quvane

#endif
