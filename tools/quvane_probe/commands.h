// The probe's commands, each run on the loaded library.
#ifndef QUVANE_PROBE_COMMANDS_H
#define QUVANE_PROBE_COMMANDS_H

#include "options.h"
#include "quvane_module.h"

struct ProbeContext {
  QuvaneModule& module;
  TimingEngine& engine;
  LogEngine& log;
  const ProbeOptions& options;
};

// Each returns the process's exit code.
int RunInfo(ProbeContext& context);
int RunLatency(ProbeContext& context);
int RunTrace(ProbeContext& context);

inline uint64_t Whole(const Time64& t) { return (static_cast<uint64_t>(t.hi) << 32) | t.lo; }

#endif
