// The former name of clock/engine_registers.h, kept while the log engine's
// sources include it; it holds nothing of its own.
#ifndef QUVANE_CLOCK_MODULE_STATE_H
#define QUVANE_CLOCK_MODULE_STATE_H

#include "clock/engine_registers.h"

#endif
