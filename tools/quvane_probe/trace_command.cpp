// trace: worker threads log steps and waits into the library's log engine;
// the merged log becomes a Chrome trace.
#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "chrome_trace.h"
#include "commands.h"
#include "output_file.h"
#include "platform/platform.h"

namespace {

// A code's low byte says what the entry is and bits 16-23 which worker wrote
// it: the read puts the ring index into bits 8-15.
constexpr uint32_t kStepCode = 1;  // data: the step's number
constexpr uint32_t kWaitCode = 2;  // data: how long the wait took, ns; written when it ends
constexpr uint32_t kWriterShift = 16;
constexpr uint32_t kEntriesPerStep = 2;

uint32_t WorkerCode(uint32_t worker, uint32_t kind) { return (worker + 1) << kWriterShift | kind; }

void RunWorker(ProbeContext& c, uint32_t worker) {
  for (uint32_t step = 0; step < c.options.iterations; ++step) {
    Time64 start, end;
    c.engine.ReadGlobalTime(&start);
    c.log.LogWithData(&start, step, WorkerCode(worker, kStepCode));
    c.module.waitMicroSeconds(c.options.periodUs);
    c.engine.ReadGlobalTime(&end);
    const uint64_t took = Whole(end) - Whole(start);
    c.log.LogWithData(&end, static_cast<uint32_t>(std::min<uint64_t>(took, 0xFFFFFFFFu)), WorkerCode(worker, kWaitCode));
  }
}

TraceEvent EventOf(uint64_t timeNs, uint32_t code, uint32_t data) {
  TraceEvent e{"", timeNs, 0, code >> kWriterShift & 0xFF, code, data};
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
  OutputFile out;
  if (!out.Open(o.outPath)) {
    std::fprintf(stderr, "quvane-probe: %s\n", out.Error().c_str());
    return kExitFailure;
  }
  // Every write lands in one ring: make it hold the whole workload.
  const uint32_t written = o.threads * o.iterations * kEntriesPerStep;
  const uint32_t configured = quvane::platform::GetPrivateProfileInt(
      "SystemSettings", "TimingEngineLogSize", 5000, quvane::platform::ConfigurationFilePath());
  const uint32_t ringSize = c.log.Resize(std::max(written, configured));
  c.log.SetEnabled(1);
  std::vector<std::thread> workers;
  for (uint32_t w = 0; w < o.threads; ++w) workers.emplace_back(RunWorker, std::ref(c), w);
  for (std::thread& t : workers) t.join();
  c.log.SetEnabled(0);

  uint32_t count = written;
  std::vector<uint32_t> timeLo(count), timeHi(count), codes(count), data(count);
  c.log.ReadMerged(&count, timeLo.data(), timeHi.data(), codes.data(), data.data(), nullptr);
  std::vector<TraceEvent> events;
  events.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    events.push_back(EventOf(static_cast<uint64_t>(timeHi[i]) << 32 | timeLo[i], codes[i], data[i]));
  }
  std::vector<TraceThread> threads;
  for (uint32_t w = 0; w < o.threads; ++w) threads.push_back({w + 1, "worker " + std::to_string(w + 1)});
  if (!out.WriteAndClose(RenderChromeTrace("quvane-probe trace", threads, events))) {
    std::fprintf(stderr, "quvane-probe: %s\n", out.Error().c_str());
    return kExitFailure;
  }
  std::printf("%u threads wrote %u entries; read back %u; ring size %u\n", o.threads, written, count, ringSize);
  if (count < written) std::printf("the ring could not hold every entry: the oldest are missing\n");
  std::printf("trace written to %s (open it in https://ui.perfetto.dev or chrome://tracing)\n", o.outPath.c_str());
  return 0;
}
