// The time read on the invariant TSC beside the usual clocks of the field:
// clock_gettime(CLOCK_MONOTONIC), absl::Now and a bare rdtsc, one thread and
// several at once, each thread pinned to a processor of its own; beside them
// a TSC read ordered by a shared maximum instead of a fence. Then whether
// each clock keeps reads ordered across threads, and the engine's rate
// against CLOCK_MONOTONIC_RAW. Targets: at 8 threads reading at once, a read
// at most 1.1x one thread's and at most 1.0x clock_gettime at 8 threads; at
// 1 and 8 threads, at most 1.15x lfence;rdtsc, the floor of an ordered read.
// Beside that floor, the least that any converted read reached through a
// virtual slot does: the call, lfence;rdtsc and the conversion, with no check
// and no last-read line, which shows how much of the target the slot and the
// conversion alone take. Five repetitions, interleaved at random, unless the
// command line says otherwise; the figures are their medians.
#include <benchmark/benchmark.h>
#include <time.h>
#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "benchmark_defaults.h"
#include "clock/conversion_set.h"
#include "clock/engine_registers.h"
#include "clock/qpc_timing_engine.h"
#include "pinned_for_run.h"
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
    quvane::iTSCEvent_Initialize_C();
    return static_cast<TimingEngine*>(gTimingEngine.load());
  }();
  return engine;
}

void BM_EngineReadLocalTimeC(benchmark::State& state) {
  PinnedForRun pinned(state);
  TimingEngine* engine = Engine();
  Time64 t;
  for (auto _ : state) benchmark::DoNotOptimize(engine->ReadLocalTimeC(&t));
}
BENCHMARK(BM_EngineReadLocalTimeC)->ThreadRange(1, 8)->UseRealTime();

void BM_ClockGettimeMonotonic(benchmark::State& state) {
  PinnedForRun pinned(state);
  timespec ts;
  for (auto _ : state) {
    clock_gettime(CLOCK_MONOTONIC, &ts);
    benchmark::DoNotOptimize(ts);
  }
}
BENCHMARK(BM_ClockGettimeMonotonic)->ThreadRange(1, 8)->UseRealTime();

// The counter read that the engine's read is built on, alone.
void BM_PlatformCounterWithProcessor(benchmark::State& state) {
  PinnedForRun pinned(state);
  const quvane::platform::CounterWithProcessorFunction read =
      quvane::platform::PerformanceCounterWithProcessorReader();
  uint32_t processor;
  for (auto _ : state) benchmark::DoNotOptimize(read(&processor));
}
BENCHMARK(BM_PlatformCounterWithProcessor)->ThreadRange(1, 8)->UseRealTime();

void BM_FencedRdtsc(benchmark::State& state) {
  PinnedForRun pinned(state);
  for (auto _ : state) {
    _mm_lfence();
    benchmark::DoNotOptimize(__rdtsc());
  }
}
BENCHMARK(BM_FencedRdtsc)->ThreadRange(1, 8)->UseRealTime();

// A virtual slot that reads lfence;rdtsc and converts the count with the
// engine's conversion from a set it loads, storing the time as a read does.
class SlotFloor {
 public:
  virtual uint64_t Read(Time64* out) = 0;
  virtual ~SlotFloor() = default;
};

class FencedRdtscSlot : public SlotFloor {
 public:
  uint64_t Read(Time64* out) override {
    _mm_lfence();
    const uint64_t count = __rdtsc();
    quvane::StoreTime(out, quvane::FromU64(count));
    return count;
  }
};

class ConvertedRdtscSlot : public SlotFloor {
 public:
  uint64_t Read(Time64* out) override {
    constexpr auto kRelaxed = std::memory_order_relaxed;
    const quvane::ConversionSet set{base_.load(kRelaxed), baseNs_.load(kRelaxed), frac_.load(kRelaxed),
                                    int_.load(kRelaxed)};
    _mm_lfence();
    const uint64_t ns = quvane::CountToNs(set, __rdtsc());
    quvane::StoreTime(out, quvane::FromU64(ns));
    return ns;
  }

 private:
  // 2.6 GHz's factors, as the engine keeps them.
  std::atomic<uint64_t> base_{0}, baseNs_{0}, frac_{0x6283c4f4c3b9b5d0u};
  std::atomic<uint32_t> int_{0};
};

void ReadSlotFloor(benchmark::State& state, SlotFloor* slot) {
  PinnedForRun pinned(state);
  benchmark::DoNotOptimize(slot);
  Time64 t;
  for (auto _ : state) benchmark::DoNotOptimize(slot->Read(&t));
}
void BM_SlotFencedRdtsc(benchmark::State& state) {
  static FencedRdtscSlot slot;
  ReadSlotFloor(state, &slot);
}
BENCHMARK(BM_SlotFencedRdtsc)->Threads(1)->Threads(8)->UseRealTime();
void BM_SlotConvertedRdtsc(benchmark::State& state) {
  static ConvertedRdtscSlot slot;
  ReadSlotFloor(state, &slot);
}
BENCHMARK(BM_SlotConvertedRdtsc)->Threads(1)->Threads(8)->UseRealTime();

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
  PinnedForRun pinned(state);
  for (auto _ : state) benchmark::DoNotOptimize(SharedMaximumRead());
}
BENCHMARK(BM_SharedMaximumRdtsc)->ThreadRange(1, 8)->UseRealTime();

// Reads as a runtime's threads make them: each thread reads once, then works
// on its own for about a microsecond, so the other threads have read in
// between. Each iteration times a block of [read + work] and then a block of
// [work] alone on the steady clock; a read costs the difference over the
// reads of the block, a signed difference of whole blocks, so a store that
// misses its cache line costs in the block where it happens. Each thread
// reports the median over its blocks, which a block that the shared machine
// interrupted does not move. Work is one function that both blocks call, so
// they run the same loop at the same address: two inlined copies of it were
// placed differently and ran at different speeds, a difference of hundreds of
// nanoseconds per microsecond that the subtraction charged to the read.
[[gnu::noinline]] uint64_t Work(uint64_t x, uint32_t steps) {
  for (uint32_t i = 0; i < steps; ++i) x = x * 6364136223846793005u + 1442695040888963407u;
  return x;
}

// Steps of Work that take about a microsecond on this machine.
uint32_t StepsPerMicrosecond() {
  static const uint32_t steps = [] {
    constexpr uint32_t kTrial = 1u << 20;
    const auto begin = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Work(1, kTrial));
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
    return static_cast<uint32_t>(kTrial * 1000.0 / ns) + 1;
  }();
  return steps;
}

template <typename Read>
void SpacedReads(benchmark::State& state, Read read) {
  PinnedForRun pinned(state);
  constexpr int kBlock = 16;
  const uint32_t steps = StepsPerMicrosecond();
  uint64_t x = static_cast<uint64_t>(state.thread_index()) + 1;
  std::vector<double> perRead;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < kBlock; ++i) {
      benchmark::DoNotOptimize(read());
      x = Work(x, steps);
      benchmark::DoNotOptimize(x);
    }
    const auto withReads = std::chrono::steady_clock::now();
    for (int i = 0; i < kBlock; ++i) {
      x = Work(x, steps);
      benchmark::DoNotOptimize(x);
    }
    const auto end = std::chrono::steady_clock::now();
    perRead.push_back(std::chrono::duration<double, std::nano>((withReads - begin) - (end - withReads)).count() /
                      kBlock);
  }
  if (perRead.empty()) return;
  std::nth_element(perRead.begin(), perRead.begin() + static_cast<long>(perRead.size() / 2), perRead.end());
  state.counters["read_ns"] = benchmark::Counter(perRead[perRead.size() / 2], benchmark::Counter::kAvgThreads);
}

void BM_SpacedEngineReads(benchmark::State& state) {
  TimingEngine* engine = Engine();
  Time64 t;
  SpacedReads(state, [&] { return engine->ReadLocalTimeC(&t); });
}
BENCHMARK(BM_SpacedEngineReads)->ThreadRange(1, 8)->UseRealTime();

void BM_SpacedSharedMaximumReads(benchmark::State& state) { SpacedReads(state, SharedMaximumRead); }
BENCHMARK(BM_SpacedSharedMaximumReads)->ThreadRange(1, 8)->UseRealTime();

void BM_SpacedClockGettime(benchmark::State& state) {
  SpacedReads(state, [] {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_nsec;
  });
}
BENCHMARK(BM_SpacedClockGettime)->ThreadRange(1, 8)->UseRealTime();

// Collects each run's time per iteration for the ratios printed at the end:
// the median over the repetitions, or the one run without them.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!median && (run.run_type != Run::RT_Iteration || run.repetitions > 1)) continue;
      const std::string name = run.run_name.str();
      ns[name] = RealTimeNs(run);
      cpuNs[name] = run.GetAdjustedCPUTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                    benchmark::GetTimeUnitMultiplier(run.time_unit);
      const auto read = run.counters.find("read_ns");
      if (read != run.counters.end()) readNs[name] = read->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ns;
  // Processor time per iteration, summed over threads: with threads, the
  // cost of one read on one thread, which a thread that the shared machine
  // set aside for a while does not inflate as it inflates wall time.
  std::map<std::string, double> cpuNs;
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
  if (!InitializeWithDefaults(argc, argv,
                              {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true"})) {
    return 1;
  }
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
  ratio("BM_EngineReadLocalTimeC/real_time/threads:1", "BM_PlatformCounterWithProcessor/real_time/threads:1");
  ratio("BM_SharedMaximumRdtsc/real_time/threads:1", "BM_BareRdtsc");
  auto& cpu = reporter.cpuNs;
  auto perRead = [&cpu](const std::string& name, int) { return cpu.count(name) ? cpu[name] : 0.0; };
  PrintThreadTable("one read on each of n threads reading at once (processor time per read)",
                   {"BM_EngineReadLocalTimeC", "BM_PlatformCounterWithProcessor", "BM_FencedRdtsc",
                    "BM_ClockGettimeMonotonic", "BM_SharedMaximumRdtsc"},
                   perRead);
  auto& readNs = reporter.readNs;
  auto spaced = [&readNs](const std::string& name, int) { return readNs.count(name) ? readNs[name] : 0.0; };
  PrintThreadTable("one read on each of n threads, each reading once a microsecond ([read + work] - [work])",
                   {"BM_SpacedEngineReads", "BM_SpacedClockGettime", "BM_SpacedSharedMaximumReads"}, spaced);
  const std::string at1 = "/real_time/threads:1", at8 = "/real_time/threads:8";
  struct Target {
    const char* what;
    double engine, rival, limit;
  } targets[] = {
      {"8 threads at once: engine read / one thread's", perRead("BM_EngineReadLocalTimeC" + at8, 8),
       perRead("BM_EngineReadLocalTimeC" + at1, 1), 1.1},
      {"8 threads at once: engine read / clock_gettime", perRead("BM_EngineReadLocalTimeC" + at8, 8),
       perRead("BM_ClockGettimeMonotonic" + at8, 8), 1.0},
      {"1 thread: engine read / lfence;rdtsc", perRead("BM_EngineReadLocalTimeC" + at1, 1),
       perRead("BM_FencedRdtsc" + at1, 1), 1.15},
      {"8 threads at once: engine read / lfence;rdtsc", perRead("BM_EngineReadLocalTimeC" + at8, 8),
       perRead("BM_FencedRdtsc" + at8, 8), 1.15},
  };
  // The floors behind a slot, against the same lfence;rdtsc: what the call
  // and the conversion take of the 1.15x before any check or line.
  struct Floor {
    const char* what;
    const char* slot;
    int threads;
  } floors[] = {
      {"1 thread: slot with lfence;rdtsc / lfence;rdtsc", "BM_SlotFencedRdtsc", 1},
      {"1 thread: slot converting lfence;rdtsc / lfence;rdtsc", "BM_SlotConvertedRdtsc", 1},
      {"8 threads: slot converting lfence;rdtsc / lfence;rdtsc", "BM_SlotConvertedRdtsc", 8},
      {"1 thread: engine read / slot converting lfence;rdtsc", nullptr, 1},
      {"8 threads: engine read / slot converting lfence;rdtsc", nullptr, 8},
  };
  std::printf("targets (thread i pinned to processor");
  const std::vector<int>& cpus = PinnedForRun::AllowedProcessors();
  for (size_t i = 0; i < cpus.size() && i < 8; ++i) std::printf(" %d", cpus[i]);
  std::printf("):\n");
  for (const Target& t : targets)
    std::printf("  %-52s %6.2f  (%.2f ns / %.2f ns)  %s\n", t.what, t.engine / t.rival, t.engine, t.rival,
                t.engine / t.rival <= t.limit ? "met" : "MISSED");
  std::printf("floors behind a virtual slot:\n");
  for (const Floor& f : floors) {
    const std::string at = "/real_time/threads:" + std::to_string(f.threads);
    const double converted = perRead("BM_SlotConvertedRdtsc" + at, f.threads);
    const double a = f.slot ? perRead(f.slot + at, f.threads) : perRead("BM_EngineReadLocalTimeC" + at, f.threads);
    const double b = f.slot ? perRead("BM_FencedRdtsc" + at, f.threads) : converted;
    std::printf("  %-52s %6.2f  (%.2f ns / %.2f ns)\n", f.what, a / b, a, b);
  }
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
