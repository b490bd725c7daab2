// The threads the lifecycle scenarios keep busy inside the library while the
// process exits or forks, each kind reaching it another way.
#ifndef QUVANE_TESTS_LIFECYCLE_SCENARIO_WORKERS_H
#define QUVANE_TESTS_LIFECYCLE_SCENARIO_WORKERS_H

#include "quvane_module.h"

enum class WorkerKind {
  kWaits,   // the exported waits and event waits, in turn
  kReads,   // time reads through the engine pointer taken at start
  kWrites,  // LogNow through the log engine pointer taken at start
};

// Loads the library (never unloaded: the workers run until the process ends)
// and turns logging on; null, with the reason on stderr, when it fails.
QuvaneModule* LoadForScenario();

// Starts a detached thread of kind that calls into the library until the
// process ends.
void StartWorker(QuvaneModule* module, WorkerKind kind, int index);

#endif
