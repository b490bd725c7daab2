// The time read on the invariant TSC beside the usual clocks of the field:
// clock_gettime(CLOCK_MONOTONIC), absl::Now and a bare rdtsc, one thread and
// several at once; beside them a TSC read ordered by a shared maximum instead
// of a fence. Then whether each clock keeps reads ordered across threads, and
// the engine's rate against CLOCK_MONOTONIC_RAW.
#include <benchmark/benchmark.h>
#include <time.h>
#include <x86intrin.h>

#include <atomic>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>

#include "clock/module_state.h"
#include "clock/qpc_timing_engine.h"
#include "platform/platform.h"
#include "real_time_ns.h"
#include "support/read_order.h"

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

// The engine's counter read alone: what a read costs without the stores to
// the shared record.
void BM_FencedRdtsc(benchmark::State& state) {
  for (auto _ : state) {
    _mm_lfence();
    benchmark::DoNotOptimize(__rdtsc());
  }
}
BENCHMARK(BM_FencedRdtsc)->ThreadRange(1, 8)->UseRealTime();

void BM_BareRdtsc(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(__rdtsc());
}
BENCHMARK(BM_BareRdtsc);

#ifdef QUVANE_BENCH_ABSL
void BM_AbslNow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(absl::Now());
}
// Abseil reads the kernel's clock while its estimate of the counter's rate
// is young; short runs (tools/bench-all's 0.2 s) measured that slow path.
BENCHMARK(BM_AbslNow)->MinTime(1.0);
#endif

// The other way to order TSC reads across threads: no fence, but each read
// returns the maximum of its count and the latest count returned, raised by
// compare-and-swap. It stores the converted time as the engine's read does.
struct alignas(64) SharedLine {
  std::atomic<uint64_t> latestCount{0};
  std::atomic<uint64_t> latestNs{0};
};
SharedLine gShared;

uint64_t SharedMaximumRead() {
  constexpr auto kRelaxed = std::memory_order_relaxed;
  uint64_t latest = gShared.latestCount.load(kRelaxed);
  const uint64_t count = __rdtsc();
  while (count > latest) {
    if (gShared.latestCount.compare_exchange_weak(latest, count, kRelaxed)) {
      gShared.latestNs.store(count * 4 / 9, kRelaxed);
      return count;
    }
  }
  return latest;
}

void BM_SharedMaximumRdtsc(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(SharedMaximumRead());
}
BENCHMARK(BM_SharedMaximumRdtsc)->ThreadRange(1, 8)->UseRealTime();

// Reads as a runtime's threads make them: each thread reads once, then works
// on its own for about a microsecond, so the other threads have read in
// between. Each read is timed alone between fenced rdtscs; the cost of the
// empty bracket is taken off. Needs the TSC for the brackets.
template <typename Read>
void SpacedReads(benchmark::State& state, Read read) {
  const int64_t hz = quvane::platform::PerformanceFrequency();
  if (std::string(quvane::platform::CounterSourceName()) != "TSC") {
    state.SkipWithError("the brackets need the TSC");
    return;
  }
  auto bracket = [](auto&& body) {
    _mm_lfence();
    const uint64_t begin = __rdtsc();
    _mm_lfence();
    body();
    _mm_lfence();
    const uint64_t end = __rdtsc();
    return end - begin;
  };
  const uint64_t workCycles = static_cast<uint64_t>(hz / 1000000);
  uint64_t readCycles = 0, emptyCycles = 0;
  for (auto _ : state) {
    readCycles += bracket([&] { benchmark::DoNotOptimize(read()); });
    emptyCycles += bracket([] {});
    for (const uint64_t end = __rdtsc() + workCycles; __rdtsc() < end;) {
    }
  }
  const double cycles = static_cast<double>(readCycles - emptyCycles) / static_cast<double>(state.iterations());
  state.counters["read_ns"] = benchmark::Counter(cycles * 1e9 / static_cast<double>(hz), benchmark::Counter::kAvgThreads);
}

void BM_SpacedEngineReads(benchmark::State& state) {
  TimingEngine* engine = Engine();
  Time64 t;
  SpacedReads(state, [&] { return engine->ReadLocalTimeC(&t); });
}
BENCHMARK(BM_SpacedEngineReads)->ThreadRange(1, 8)->UseRealTime();

void BM_SpacedSharedMaximumReads(benchmark::State& state) { SpacedReads(state, SharedMaximumRead); }
BENCHMARK(BM_SpacedSharedMaximumReads)->ThreadRange(1, 8)->UseRealTime();

// Collects each run's time per iteration for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      ns[run.benchmark_name()] = RealTimeNs(run);
      const auto read = run.counters.find("read_ns");
      if (read != run.counters.end()) readNs[run.benchmark_name()] = read->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ns;
  std::map<std::string, double> readNs;
};

// Reversals in the stream check over a few pairs of neighbouring processors.
template <typename Read>
long Reversals(Read read) {
  constexpr uint64_t kStream = 1u << 16;
  const int processors = static_cast<int>(std::thread::hardware_concurrency());
  long reversals = 0;
  for (int pair = 0; pair + 1 < processors && pair < 4; ++pair)
    reversals += quvane::testing::StreamReversals(read, pair, pair + 1, kStream);
  return reversals;
}

// One row per thread count, one column of per-read ns per benchmark, each
// figure perRead(run name, threads).
template <typename PerRead>
void PrintThreadTable(const char* title, std::initializer_list<const char*> benchmarks, PerRead perRead) {
  std::printf("%s, ns:\n  %-10s", title, "threads");
  for (const char* benchmark : benchmarks) std::printf(" %28s", benchmark + 3);
  for (int threads : {1, 2, 4, 8}) {
    std::printf("\n  %-10d", threads);
    for (const char* benchmark : benchmarks)
      std::printf(" %28.1f", perRead(std::string(benchmark) + "/real_time/threads:" + std::to_string(threads), threads));
  }
  std::printf("\n");
}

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
  ratio("BM_EngineReadLocalTimeC/real_time/threads:1", "BM_AbslNow/min_time:1.000");
  ratio("BM_EngineReadLocalTimeC/real_time/threads:1", "BM_BareRdtsc");
  ratio("BM_SharedMaximumRdtsc/real_time/threads:1", "BM_BareRdtsc");
  // With threads, Google Benchmark divides the wall time by every thread's
  // iterations: the time of one read on one thread is that times the threads.
  PrintThreadTable("one read on each of n threads reading at once",
                   {"BM_EngineReadLocalTimeC", "BM_FencedRdtsc", "BM_ClockGettimeMonotonic", "BM_SharedMaximumRdtsc"},
                   [&ns](const std::string& name, int threads) { return ns.count(name) ? ns[name] * threads : 0.0; });
  auto& spaced = reporter.readNs;
  PrintThreadTable("one read on each of n threads, each thread reading once a microsecond",
                   {"BM_SpacedEngineReads", "BM_SpacedSharedMaximumReads"},
                   [&spaced](const std::string& name, int) { return spaced.count(name) ? spaced[name] : 0.0; });
  std::printf("reads earlier than a read they saw announced (4 pairs of processors, 65,536 each):\n");
  TimingEngine* engine = Engine();
  std::printf("  %-28s %ld\n", "engine ReadLocalTimeC", Reversals([engine] {
                Time64 t;
                return engine->ReadLocalTimeC(&t);
              }));
  std::printf("  %-28s %ld\n", "bare rdtsc", Reversals([] { return __rdtsc(); }));
  std::printf("  %-28s %ld\n", "shared-maximum rdtsc", Reversals(SharedMaximumRead));
#ifdef QUVANE_BENCH_ABSL
  std::printf("  %-28s %ld\n", "absl::Now",
              Reversals([] { return static_cast<uint64_t>(absl::ToUnixNanos(absl::Now())); }));
#endif
  std::printf("rate against CLOCK_MONOTONIC_RAW over 10 s: %+.3f ppm\n", RateErrorPpm(10));
  return 0;
}
