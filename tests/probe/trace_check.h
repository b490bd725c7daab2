// What a trace of the probe's workload must hold.
#ifndef QUVANE_TESTS_PROBE_TRACE_CHECK_H
#define QUVANE_TESTS_PROBE_TRACE_CHECK_H

#include <cstdint>
#include <string>

// The document parses as JSON; metadata events name the process and each
// worker's thread ("worker 1" ...), and every event carries that process's id
// and the id of the thread that wrote it. Apart from metadata it holds one step
// ("i") and one wait ("X") event per step of each worker, every worker's steps
// numbered 0 … iterations-1 in order (with allSteps false, the first of them:
// a stopped run), the wait of a step after the step and ending where its entry
// was written; and each worker's events in ascending
// order of the time their entries were written. Across workers the merged log
// keeps the order in which writes claimed their slots, which two threads
// racing between reading the time and writing may invert, so that order is
// not checked.
bool CheckWorkloadTrace(const std::string& document, uint32_t threads, uint32_t iterations, bool allSteps,
                        std::string& error);

#endif
