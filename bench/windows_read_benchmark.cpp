// The time read under Windows (and Wine) beside the system's own counter
// call in the same process: a bare QueryPerformanceCounter loop, and
// GetCurrentProcessorNumber, which the read no longer makes. One and eight
// threads, thread k pinned to processor k. Target: the engine's read at most
// 1.1x the bare QueryPerformanceCounter loop at each thread count. Beside
// them the least a read that keeps a last-read line can do where there is no
// restartable sequence: QueryPerformanceCounter, RDPID and a compare-and-swap
// raising that processor's own line.
#include <benchmark/benchmark.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "../tests/support/pin_thread.h"
#include "benchmark_defaults.h"
#include "clock/clock_record.h"
#include "clock/engine_registers.h"
#include "clock/qpc_timing_engine.h"
#include "platform/processor_id.h"
#include "real_time_ns.h"

namespace quvane {
namespace {

TimingEngine* Engine() {
  static TimingEngine* engine = [] {
    iTSCEvent_Initialize_C();
    return static_cast<TimingEngine*>(gTimingEngine.load());
  }();
  return engine;
}

void BM_QueryPerformanceCounter(benchmark::State& state) {
  testing::PinTo(state.thread_index());
  LARGE_INTEGER count;
  for (auto _ : state) {
    QueryPerformanceCounter(&count);
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_QueryPerformanceCounter)->Threads(1)->Threads(8)->UseRealTime();

void BM_EngineReadLocalTimeC(benchmark::State& state) {
  testing::PinTo(state.thread_index());
  TimingEngine* engine = Engine();
  benchmark::DoNotOptimize(engine);
  Time64 t;
  for (auto _ : state) benchmark::DoNotOptimize(engine->ReadLocalTimeC(&t));
}
BENCHMARK(BM_EngineReadLocalTimeC)->Threads(1)->Threads(8)->UseRealTime();

// One line per processor number RDPID can give, as the engine keeps them.
ClockRecord gLines[4096];

void BM_QpcRdpidRaise(benchmark::State& state) {
  if (!platform::HasRdpid()) {
    state.SkipWithError("the processor has no RDPID");
    return;
  }
  testing::PinTo(state.thread_index());
  LARGE_INTEGER count;
  for (auto _ : state) {
    QueryPerformanceCounter(&count);
    gLines[platform::RdpidProcessor()].Raise(static_cast<uint64_t>(count.QuadPart) * 100);
  }
}
BENCHMARK(BM_QpcRdpidRaise)->Threads(1)->Threads(8)->UseRealTime();

void BM_GetCurrentProcessorNumber(benchmark::State& state) {
  testing::PinTo(state.thread_index());
  for (auto _ : state) benchmark::DoNotOptimize(GetCurrentProcessorNumber());
}
BENCHMARK(BM_GetCurrentProcessorNumber)->Threads(1)->Threads(8)->UseRealTime();

// Each run's median real time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")) continue;
      ns[run.run_name.function_name + "/" + run.run_name.threads] = RealTimeNs(run);
      cpuNs[run.run_name.function_name + "/" + run.run_name.threads] =
          run.GetAdjustedCPUTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
          benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }
  std::map<std::string, double> ns;
  // Processor time per call on one thread, which a thread that the shared
  // machine set aside for a while does not inflate as it inflates wall time.
  std::map<std::string, double> cpuNs;
};

}  // namespace
}  // namespace quvane

int main(int argc, char** argv) {
  if (!InitializeWithDefaults(argc, argv,
                              {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true"})) {
    return 1;
  }
  if (!quvane::Engine()) {
    std::fprintf(stderr, "engine start-up failed\n");
    return 1;
  }
  quvane::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // With 8 threads a run's real time per call is the wall time over every
  // thread's calls; the ratio compares like with like.
  std::printf("\nratios (median real time per call; threads pinned to processors 0 and 0-7):\n");
  for (const char* threads : {"threads:1", "threads:8"}) {
    const double read = reporter.ns["BM_EngineReadLocalTimeC/" + std::string(threads)];
    const double qpc = reporter.ns["BM_QueryPerformanceCounter/" + std::string(threads)];
    const double processor = reporter.ns["BM_GetCurrentProcessorNumber/" + std::string(threads)];
    const double raise = reporter.ns["BM_QpcRdpidRaise/" + std::string(threads)];
    std::printf("  %-9s engine read / QueryPerformanceCounter %6.3f  (%.1f ns / %.1f ns)  %s;"
                "  GetCurrentProcessorNumber %.1f ns\n",
                threads, read / qpc, read, qpc, read / qpc <= 1.1 ? "met" : "MISSED", processor);
    std::printf("  %-9s QPC + RDPID + line compare-and-swap / QueryPerformanceCounter %6.3f  (%.1f ns);"
                "  engine read / that %6.3f\n",
                threads, raise / qpc, raise, read / raise);
    const double readCpu = reporter.cpuNs["BM_EngineReadLocalTimeC/" + std::string(threads)];
    const double qpcCpu = reporter.cpuNs["BM_QueryPerformanceCounter/" + std::string(threads)];
    const double raiseCpu = reporter.cpuNs["BM_QpcRdpidRaise/" + std::string(threads)];
    std::printf("  %-9s processor time per call: engine read %.1f ns, QueryPerformanceCounter %.1f ns (%.3f),"
                " QPC + RDPID + compare-and-swap %.1f ns (%.3f)\n",
                threads, readCpu, qpcCpu, readCpu / qpcCpu, raiseCpu, raiseCpu / qpcCpu);
  }
  benchmark::Shutdown();
  return 0;
}
