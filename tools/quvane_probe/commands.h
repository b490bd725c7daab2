// The probe's commands, each run on the loaded library.
#ifndef QUVANE_PROBE_COMMANDS_H
#define QUVANE_PROBE_COMMANDS_H

#include <cstdio>

#include "log/per_cpu_log_engine.h"
#include "options.h"
#include "quvane_module.h"
#include "run_record.h"

struct ProbeContext {
  QuvaneModule& module;
  TimingEngine& engine;
  LogEngine& log;
  const ProbeOptions& options;
  FILE* report;  // the report's lines: standard output, or standard error when an output takes it
};

// Each returns the process's exit code.
int RunInfo(ProbeContext& context);
int RunLatency(ProbeContext& context);
int RunTrace(ProbeContext& context);
int RunSync(ProbeContext& context);
// Reads a log file; loads no library.
int RunLog(const ProbeOptions& options);

// The log's lost writes since start-up and its lanes' refused growth, two lines.
void PrintLogLosses(FILE* report, const LogEngine& log);

// The run's record, its start time now and its end time the same until the run sets it.
RunRecord StartRunRecord(ProbeContext& context);

// SystemSettings/TimingEngineLogSize as the log engine reads it, fallback when it is not set.
uint32_t ConfiguredLogSize(int32_t fallback = quvane::kDefaultLogSize);
// Whether the configuration file sets SystemSettings/TimingEngineLogSize (an empty value sets nothing).
bool LogSizeConfigured();

inline uint64_t Whole(const Time64& t) { return (static_cast<uint64_t>(t.hi) << 32) | t.lo; }

#endif
