/* The export header is usable from C: this unit only needs to compile. */
#include "quvane/quvane.h"

uint32_t quvane_c_header_check(const Time64* t) { return t->lo + (uint32_t)sizeof(EventNode); }
