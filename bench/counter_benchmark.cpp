// The time read on the invariant TSC beside the usual clocks of the field:
// clock_gettime(CLOCK_MONOTONIC), absl::Now and a bare rdtsc, one thread and
// several at once; then the engine's rate against CLOCK_MONOTONIC_RAW.
#include <benchmark/benchmark.h>
#include <time.h>
#include <x86intrin.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "clock/module_state.h"
#include "clock/qpc_timing_engine.h"
#include "platform/platform.h"

#ifdef QUVANE_BENCH_ABSL
#include "absl/time/clock.h"
#endif

namespace {

using quvane::gTimingEngine;

TimingEngine* Engine() {
  static TimingEngine* engine = [] {
    quvane::InitializeTimingEngine(quvane::platform::PerformanceCounterReader(),
                                   quvane::platform::PerformanceFrequency());
    return static_cast<TimingEngine*>(gTimingEngine.load());
  }();
  return engine;
}

void BM_EngineReadLocalTimeC(benchmark::State& state) {
  TimingEngine* engine = Engine();
  Time64 t;
  for (auto _ : state) benchmark::DoNotOptimize(engine->ReadLocalTimeC(&t));
}
BENCHMARK(BM_EngineReadLocalTimeC)->ThreadRange(1, 8)->UseRealTime();

void BM_ClockGettimeMonotonic(benchmark::State& state) {
  timespec ts;
  for (auto _ : state) {
    clock_gettime(CLOCK_MONOTONIC, &ts);
    benchmark::DoNotOptimize(ts);
  }
}
BENCHMARK(BM_ClockGettimeMonotonic)->ThreadRange(1, 8)->UseRealTime();

void BM_BareRdtsc(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(__rdtsc());
}
BENCHMARK(BM_BareRdtsc);

#ifdef QUVANE_BENCH_ABSL
void BM_AbslNow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(absl::Now());
}
BENCHMARK(BM_AbslNow);
#endif

// Collects each run's time per iteration for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration) ns[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ns;
};

uint64_t MonotonicRawNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// The engine's elapsed time over seconds of CLOCK_MONOTONIC_RAW, in ppm.
double RateErrorPpm(int seconds) {
  TimingEngine* engine = Engine();
  Time64 t;
  const uint64_t engine0 = engine->ReadLocalTimeC(&t), raw0 = MonotonicRawNs();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const uint64_t engine1 = engine->ReadLocalTimeC(&t), raw1 = MonotonicRawNs();
  return (static_cast<double>(engine1 - engine0) / static_cast<double>(raw1 - raw0) - 1.0) * 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& ns = reporter.ns;
  auto ratio = [&ns](const char* a, const char* b) {
    if (ns.count(a) && ns.count(b) && ns[b] > 0)
      std::printf("  %-52s %6.2f  (%.2f ns / %.2f ns)\n", (std::string(a) + " / " + b).c_str(), ns[a] / ns[b],
                  ns[a], ns[b]);
  };
  std::printf("\ncounter: %s, %lld Hz\n", quvane::platform::CounterSourceName(),
              static_cast<long long>(quvane::platform::PerformanceFrequency()));
  std::printf("ratios (time per read):\n");
  ratio("BM_EngineReadLocalTimeC/real_time/threads:1", "BM_ClockGettimeMonotonic/real_time/threads:1");
  ratio("BM_EngineReadLocalTimeC/real_time/threads:1", "BM_AbslNow");
  ratio("BM_EngineReadLocalTimeC/real_time/threads:1", "BM_BareRdtsc");
  for (const char* threads : {"2", "4", "8"}) {
    const std::string suffix = std::string("/real_time/threads:") + threads;
    ratio(("BM_EngineReadLocalTimeC" + suffix).c_str(), ("BM_ClockGettimeMonotonic" + suffix).c_str());
  }
  std::printf("rate against CLOCK_MONOTONIC_RAW over 10 s: %+.3f ppm\n", RateErrorPpm(10));
  return 0;
}
