// trace: worker threads log steps and waits into the library's log engine;
// the merged log becomes a Chrome trace.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "chrome_trace.h"
#include "commands.h"
#include "console.h"
#include "output_file.h"
#include "probe_system.h"

namespace {

// A code's low byte says what the entry is and bits 16-23 which worker wrote
// it: the read puts the ring index into bits 8-15.
constexpr uint32_t kStepCode = 1;  // data: the step's number
constexpr uint32_t kWaitCode = 2;  // data: how long the wait took, ns; written when it ends
constexpr uint32_t kWriterShift = 16;
constexpr uint32_t kEntriesPerStep = 2;

uint32_t WorkerCode(uint32_t worker, uint32_t kind) { return (worker + 1) << kWriterShift | kind; }
uint32_t WorkerOfCode(uint32_t code) { return (code >> kWriterShift & 0xFF) - 1; }

// A worker's name, made before it starts (a worker allocates nothing, so
// nothing it does can throw), and what it leaves for the report: its
// operating-system thread id and the steps it ran (fewer than asked for when
// the run was stopped).
struct WorkerRecord {
  std::string name;
  uint32_t threadId = 0;
  uint32_t steps = 0;
};

void RunWorker(ProbeContext& c, uint32_t worker, const std::atomic<bool>& abandon, WorkerRecord& record) {
  record.threadId = CurrentThreadId();
  NameCurrentThread(record.name.c_str());
  for (uint32_t step = 0; step < c.options.iterations && !StopRequested() && !abandon.load(std::memory_order_relaxed);
       ++step) {
    Time64 start, end;
    c.engine.ReadGlobalTime(&start);
    c.log.LogWithData(&start, step, WorkerCode(worker, kStepCode));
    c.module.waitMicroSeconds(c.options.periodUs);
    c.engine.ReadGlobalTime(&end);
    const uint64_t took = Whole(end) - Whole(start);
    c.log.LogWithData(&end, static_cast<uint32_t>(std::min<uint64_t>(took, 0xFFFFFFFFu)), WorkerCode(worker, kWaitCode));
    record.steps = step + 1;
  }
}

// Starts one thread per worker; when one cannot be started, the others stop
// and are joined, and the reason is returned.
std::string RunWorkers(ProbeContext& c, std::vector<WorkerRecord>& records) {
  std::atomic<bool> abandon{false};
  std::vector<std::thread> workers;
  std::string failure;
  for (uint32_t w = 0; w < c.options.threads; ++w) {
    try {
      workers.emplace_back(RunWorker, std::ref(c), w, std::cref(abandon), std::ref(records[w]));
    } catch (const std::system_error& e) {
      failure = "cannot start worker thread " + std::to_string(w + 1) + " of " + std::to_string(c.options.threads) +
                ": " + e.code().message();
      abandon.store(true, std::memory_order_relaxed);
      break;
    }
  }
  for (std::thread& t : workers) t.join();
  return failure;
}

TraceEvent EventOf(uint64_t timeNs, uint32_t code, uint32_t data, const std::vector<WorkerRecord>& records) {
  const uint32_t worker = WorkerOfCode(code);
  TraceEvent e{"", timeNs, 0, worker < records.size() ? records[worker].threadId : 0, code, data};
  switch (code & 0xFF) {
    case kStepCode: e.name = "step"; break;
    case kWaitCode:
      e.name = "WaitMicroSeconds";
      e.durationNs = std::min<uint64_t>(data, timeNs);
      e.startNs = timeNs - e.durationNs;
      break;
    default: {
      char name[24];
      std::snprintf(name, sizeof name, "code 0x%08X", code);
      e.name = name;
    }
  }
  return e;
}

}  // namespace

int RunTrace(ProbeContext& c) {
  const ProbeOptions& o = c.options;
  InstallStopHandler();
  OutputFile out;
  if (!out.Open(o.outPath)) {
    std::fprintf(stderr, "quvane-probe: %s\n", out.Error().c_str());
    return kExitFailure;
  }
  // Every write lands in one ring: make it hold the whole workload.
  const uint32_t planned = o.threads * o.iterations * kEntriesPerStep;
  const uint32_t ringSize = c.log.Resize(std::max(planned, ConfiguredLogSize()));
  RunRecord record = StartRunRecord(c);
  std::fprintf(c.report, "process %u: %u worker threads of %u steps, each a %u us wait\n", ProcessId(), o.threads,
               o.iterations, o.periodUs);
  std::fflush(c.report);
  std::vector<WorkerRecord> records(o.threads);
  for (uint32_t w = 0; w < o.threads; ++w) records[w].name = "worker " + std::to_string(w + 1);
  c.log.SetEnabled(1);
  const std::string failure = RunWorkers(c, records);
  c.log.SetEnabled(0);
  record.endTime = UtcTimeNow();
  if (!failure.empty()) {
    std::fprintf(stderr, "quvane-probe: %s\n", failure.c_str());
    return kExitFailure;
  }

  uint32_t written = 0;
  for (const WorkerRecord& r : records) written += r.steps * kEntriesPerStep;
  uint32_t count = written;
  std::vector<uint32_t> timeLo(count), timeHi(count), codes(count), data(count);
  c.log.ReadMerged(&count, timeLo.data(), timeHi.data(), codes.data(), data.data(), nullptr);
  std::vector<TraceEvent> events;
  events.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    events.push_back(EventOf(static_cast<uint64_t>(timeHi[i]) << 32 | timeLo[i], codes[i], data[i], records));
  }
  std::vector<TraceThread> threads;
  for (const WorkerRecord& r : records) threads.push_back({r.threadId, r.name});
  if (!out.Commit(RenderChromeTrace("quvane-probe trace", ProcessId(), threads, events, RunRecordMembers(record)))) {
    std::fprintf(stderr, "quvane-probe: %s\n", out.Error().c_str());
    return kExitFailure;
  }
  if (StopRequested()) {
    std::fprintf(c.report, "stopped by %s after %u of %u entries\n", StopReason(), written, planned);
  }
  std::fprintf(c.report, "%u threads wrote %u entries; read back %u; ring size %u\n", o.threads, written, count,
               ringSize);
  if (count < written) {
    std::fprintf(c.report, "the ring could not hold every entry: the oldest are missing\n");
    PrintLogLosses(c.report, c.log);
  }
  std::fprintf(c.report, "trace written to %s (open it in https://ui.perfetto.dev or chrome://tracing)\n",
               out.Name().c_str());
  return 0;
}
