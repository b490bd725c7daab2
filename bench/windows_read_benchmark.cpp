// The time read under Windows (and Wine) beside the system's own counter
// call in the same process: a bare QueryPerformanceCounter loop, and
// GetCurrentProcessorNumber, which the read no longer makes. One and eight
// threads, thread k pinned to processor k. Target: the engine's read at most
// 1.1x the bare QueryPerformanceCounter loop at each thread count. Beside
// them the least a read that keeps a last-read line can do where there is no
// restartable sequence: QueryPerformanceCounter, RDPID and a compare-and-swap
// raising that processor's own line. Last, the three timed call by call on
// each thread, which a loaded machine disturbs far less than the loops.
#include <benchmark/benchmark.h>
#include <windows.h>

#include <x86intrin.h>

#include <algorithm>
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

inline void QpcRdpidRaise() {
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  gLines[platform::RdpidProcessor()].Raise(static_cast<uint64_t>(count.QuadPart) * 100);
}

void BM_QpcRdpidRaise(benchmark::State& state) {
  if (!platform::HasRdpid()) {
    state.SkipWithError("the processor has no RDPID");
    return;
  }
  testing::PinTo(state.thread_index());
  for (auto _ : state) QpcRdpidRaise();
}
BENCHMARK(BM_QpcRdpidRaise)->Threads(1)->Threads(8)->UseRealTime();

// The three reads above timed call by call on each thread, in turn and in
// rotating order, each between two fenced TSC reads: a thread that the
// loaded machine sets aside, or slows down for a while, slows all three
// alike, and the mean over each read's fastest 90% of calls leaves the
// preemptions out. The fences make each call's latency count in full, so
// the ratios here run above the loops' own.
inline uint64_t FencedTsc() {
  _mm_lfence();
  const uint64_t t = __rdtsc();
  _mm_lfence();
  return t;
}

class TickHistogram {
 public:
  void Add(uint64_t ticks) { ++bins_[ticks < kBins - 1 ? ticks : kBins - 1]; }
  double FastMean(double share) const {
    uint64_t total = 0;
    for (uint64_t n : bins_) total += n;
    const double keep = share * static_cast<double>(total);
    double kept = 0, sum = 0;
    for (size_t ticks = 0; ticks < kBins && kept < keep; ++ticks) {
      const double n = std::min(static_cast<double>(bins_[ticks]), keep - kept);
      kept += n;
      sum += n * static_cast<double>(ticks);
    }
    return kept > 0 ? sum / kept : 0;
  }

 private:
  static constexpr size_t kBins = 8192;
  std::vector<uint64_t> bins_ = std::vector<uint64_t>(kBins, 0);
};

void BM_PairedTicks(benchmark::State& state) {
  if (!platform::HasRdpid()) {
    state.SkipWithError("the processor has no RDPID");
    return;
  }
  testing::PinTo(state.thread_index());
  TimingEngine* engine = Engine();
  TickHistogram ticks[3];
  Time64 t;
  unsigned turn = 0;
  for (auto _ : state) {
    for (unsigned i = 0; i < 3; ++i) {
      const unsigned which = (turn + i) % 3;
      const uint64_t start = FencedTsc();
      if (which == 0) {
        benchmark::DoNotOptimize(engine->ReadLocalTimeC(&t));
      } else if (which == 1) {
        QpcRdpidRaise();
      } else {
        LARGE_INTEGER count;
        QueryPerformanceCounter(&count);
        benchmark::DoNotOptimize(count);
      }
      ticks[which].Add(FencedTsc() - start);
    }
    ++turn;
  }
  const char* names[3] = {"engine", "raise", "qpc"};
  for (unsigned i = 0; i < 3; ++i)
    state.counters[names[i]] = benchmark::Counter(ticks[i].FastMean(0.9), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_PairedTicks)->Threads(1)->Threads(8)->UseRealTime();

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
      for (const auto& [name, counter] : run.counters)
        ticks[run.run_name.function_name + "/" + run.run_name.threads + "/" + name] = counter.value;
    }
  }
  std::map<std::string, double> ns;
  // Processor time per call on one thread, which a thread that the shared
  // machine set aside for a while does not inflate as it inflates wall time.
  std::map<std::string, double> cpuNs;
  // BM_PairedTicks' TSC ticks per call of each read.
  std::map<std::string, double> ticks;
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
    const std::string paired = "BM_PairedTicks/" + std::string(threads) + "/";
    const double readTicks = reporter.ticks[paired + "engine"];
    const double qpcTicks = reporter.ticks[paired + "qpc"];
    const double raiseTicks = reporter.ticks[paired + "raise"];
    std::printf("  %-9s timed call by call, TSC ticks: engine read %.1f, QueryPerformanceCounter %.1f (%.3f),"
                " QPC + RDPID + compare-and-swap %.1f (%.3f); engine read - that %.1f\n",
                threads, readTicks, qpcTicks, readTicks / qpcTicks, raiseTicks, raiseTicks / qpcTicks,
                readTicks - raiseTicks);
  }
  benchmark::Shutdown();
  return 0;
}
