// How a scenario program came to have the library: loaded at run time only,
// or also linked to it at start-up (the same library file, so the scenario's
// run-time load finds the instance the loader already made).
#ifndef QUVANE_TESTS_LIFECYCLE_LOAD_WAY_H
#define QUVANE_TESTS_LIFECYCLE_LOAD_WAY_H

#include "quvane_module.h"

// Null when module is the instance the program was meant to have; otherwise
// what is wrong.
const char* CheckLoadWay(QuvaneModule& module);

#endif
