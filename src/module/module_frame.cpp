#include "module/module_frame.h"

#include <cstdio>

#include "clock/engine_registers.h"
#include "clock/global_time_source.h"
#include "clock/qpc_timing_engine.h"
#include "log/per_cpu_log_engine.h"
#include "log/write_records.h"
#include "module/module_engines.h"
#include "wait/event_source.h"

namespace quvane {

std::atomic<PerCpuLogEngine*> gLogEngine{nullptr};

namespace {
void PrintLine(const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
}

// The start-up's one notice: the log works, on rings shallower than configured.
void PrintSizeNotHad(uint32_t refused) {
  char line[112];
  std::snprintf(line, sizeof line, "Log engine: TimingEngineLogSize=%u could not be had; rings of %u entries instead\n",
                refused, kInlineCapacity);
  PrintLine(line);
}

// The same for the log file: the log works, in memory.
void PrintLogFileNotHad(platform::FileRefusal refusal) {
  char line[160];
  std::snprintf(line, sizeof line, "Log engine: TimingEngineLogFile could not be had (%s); the log is in memory\n",
                platform::FileRefusalText(refusal));
  PrintLine(line);
}

// A load hook must not throw into the loader: an exception from a step (a
// refused allocation) becomes that step's failure result.
template <typename Step, typename Result>
Result WithoutThrow(Step step, Result onThrow) {
  try {
    return step();
  } catch (...) {
    return onThrow;
  }
}

// The engines a process end (or a source's thread still in a client's
// callback) leaves alive, still referenced so that a leak checker at exit
// counts them as reachable rather than lost.
// Their stores (default order) pair with nothing: only a leak checker reads them.
std::atomic<QpcTimingEngine*> gTimingEngineLeftAtEnd{nullptr};
std::atomic<PerCpuLogEngine*> gLogEngineLeftAtEnd{nullptr};

}  // namespace

// The log engine first (nothing in its construction reads the time), then the
// timing engine; a failed step releases what the earlier one built. A log
// size that could not be had fails nothing: a working start-up says so in
// one line, and so does a log file that could not be had.
int ProcessAttach() {
  PerCpuLogEngine* log = WithoutThrow([] { return PerCpuLogEngine::Create(); }, static_cast<PerCpuLogEngine*>(nullptr));
  if (!log) {
    PrintLine("Log engine initialization FAILED!\n");
    return 0;
  }
  // Pairs with the acquire loads of gLogEngine (GetLogEngine__ZANDOVIR): a
  // seen engine is built.
  gLogEngine.store(log, std::memory_order_release);
  if (WithoutThrow(iTSCEvent_Initialize_C, 1) == 0) {
    if (const uint32_t refused = log->ConfiguredSizeRefused()) PrintSizeNotHad(refused);
    if (log->LogFileRefused() != platform::FileRefusal::kNone) PrintLogFileNotHad(log->LogFileRefused());
    StartConfiguredEventSource();
    StartConfiguredGlobalTimeServo();
    return 1;
  }
  PrintLine("iTSCEvent_Initialize_C FAILED!\n");
  gLogEngine.exchange(nullptr, std::memory_order_acq_rel)->Destroy(1);
  return 0;
}

// The reverse of attach: the servo and the event source, the timing engine,
// then the log engine. At process end both engines stay alive for the
// threads that may still be inside them; so does the timing engine for an
// event source's thread that a stop left in a client's callback.
// The exchanges take each pointer once; their acquire half pairs with the
// attach's release store, so the engine destroyed or kept is the whole one.
int ProcessDetach(bool processTerminating) {
  // Both threads are out of the timing engine, or it stays for them.
  const bool servoEnded = StopGlobalTimeServo(processTerminating);
  const bool sourceLeft = StopEventSource(processTerminating) && servoEnded;
  if (processTerminating) {
    gTimingEngineLeftAtEnd.store(gTimingEngine.exchange(nullptr, std::memory_order_acq_rel));
    gLogEngineLeftAtEnd.store(gLogEngine.exchange(nullptr, std::memory_order_acq_rel));
    return 1;
  }
  if (!sourceLeft) {
    gTimingEngineLeftAtEnd.store(gTimingEngine.exchange(nullptr, std::memory_order_acq_rel));
  } else if (QpcTimingEngine* engine = gTimingEngine.exchange(nullptr, std::memory_order_acq_rel)) {
    engine->Destroy(1);
  }
  if (PerCpuLogEngine* log = gLogEngine.exchange(nullptr, std::memory_order_acq_rel)) log->Destroy(1);
  ReleaseWriteRecords();
  return 1;
}

int ModuleEntry(unsigned long reason, bool processTerminating) {
  if (reason == kProcessAttach) return ProcessAttach();
  if (reason == kProcessDetach) return ProcessDetach(processTerminating);
  return 1;
}

}  // namespace quvane
