// The engine's time read and conversions against the clocks they compete
// with, all in one run. After the run a table gives each engine figure as a
// ratio to its rival; targets: a read at most 1.15x the bare counter read it
// is built on and at most 1.15x std::chrono::steady_clock::now(), a global
// read with a servo's steered offset at most 2 ns above the plain one, a
// conversion slot under 2 ns.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "benchmark_defaults.h"
#include "pinned_for_run.h"
#include "clock/engine_registers.h"
#include "clock/qpc_timing_engine.h"
#include "platform/platform.h"
#include "real_time_ns.h"
#include "time/time64_ops.h"

namespace quvane {
namespace {

uint64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// An engine built and calibrated as the start-up routine builds it, on the
// given counter, reached only as a TimingEngine so every slot call is virtual.
class Engine {
 public:
  template <typename Counter>
  Engine(Counter counter, int64_t countsPerSecond) {
    if (InitializeTimingEngine(counter, countsPerSecond) == 0) engine_ = gTimingEngine.exchange(nullptr);
  }
  ~Engine() {
    if (engine_) engine_->Destroy(1);
  }
  TimingEngine* get() const { return engine_; }

 private:
  QpcTimingEngine* engine_ = nullptr;
};

Engine& MonotonicEngine() {
  static Engine engine(MonotonicNs, 1000000000);
  return engine;
}
Engine& ModuleEngine() {
  static Engine engine(platform::ChooseCounterRead(), platform::PerformanceFrequency());
  return engine;
}
// The engine as the module's start-up builds it, with the counter read inline.
Engine& InlineEngine() {
  static Engine engine(platform::ChooseCounterRead(), platform::PerformanceFrequency());
  return engine;
}

// An engine whose global offset a servo steers: a segment with a rate on
// both sides of its anchor, as the servo gives one.
Engine& Steered(Engine& engine) {
  auto* e = static_cast<QpcTimingEngine*>(engine.get());
  Time64 now;
  const uint64_t local = e->ReadLocalTimeC(&now);
  e->SteerGlobalOffset(OffsetSegment{uint64_t{1766000000} * 1000000000, {local, 922337203685477, -922337203685477}},
                       true);
  return engine;
}
Engine& SteeredModuleEngine() {
  static Engine engine(platform::PerformanceCounterWithProcessorReader(), platform::PerformanceFrequency());
  static Engine& steered = Steered(engine);
  return steered;
}
Engine& SteeredInlineEngine() {
  static Engine engine(platform::ChooseCounterRead(), platform::PerformanceFrequency());
  static Engine& steered = Steered(engine);
  return steered;
}

TimingEngine* Opaque(TimingEngine* e) {
  benchmark::DoNotOptimize(e);
  return e;
}

void BM_ClockGettimeMonotonic(benchmark::State& state) {
  PinnedForRun pinned(state);
  for (auto _ : state) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    benchmark::DoNotOptimize(ts);
  }
}
BENCHMARK(BM_ClockGettimeMonotonic);

void BM_SteadyClockNow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(std::chrono::steady_clock::now());
}
BENCHMARK(BM_SteadyClockNow);

void BM_PlatformCounter(benchmark::State& state) {
  const platform::CounterFunction read = platform::PerformanceCounterReader();
  for (auto _ : state) benchmark::DoNotOptimize(read());
}
BENCHMARK(BM_PlatformCounter);

void ReadLocalTimeC(benchmark::State& state, TimingEngine* engine) {
  PinnedForRun pinned(state);
  TimingEngine* e = Opaque(engine);
  for (auto _ : state) {
    Time64 out;
    benchmark::DoNotOptimize(e->ReadLocalTimeC(&out));
  }
}

// The engine on CLOCK_MONOTONIC: the read against the counter read it is built on.
void BM_ReadLocalTimeC_Monotonic(benchmark::State& state) { ReadLocalTimeC(state, MonotonicEngine().get()); }
BENCHMARK(BM_ReadLocalTimeC_Monotonic);

// The module's engine on the platform's performance counter.
void BM_ReadLocalTimeC_Module(benchmark::State& state) { ReadLocalTimeC(state, ModuleEngine().get()); }
BENCHMARK(BM_ReadLocalTimeC_Module);

void ReadGlobalTimeD(benchmark::State& state, TimingEngine* engine) {
  PinnedForRun pinned(state);
  TimingEngine* e = Opaque(engine);
  for (auto _ : state) {
    Time64 out;
    benchmark::DoNotOptimize(e->ReadGlobalTimeD(&out));
  }
}
void BM_ReadGlobalTimeD_Module(benchmark::State& state) { ReadGlobalTimeD(state, ModuleEngine().get()); }
BENCHMARK(BM_ReadGlobalTimeD_Module);
// The same with a servo's rated offset: the global read's cost of steering.
void BM_ReadGlobalTimeD_Steered(benchmark::State& state) { ReadGlobalTimeD(state, SteeredModuleEngine().get()); }
BENCHMARK(BM_ReadGlobalTimeD_Steered);
// Both on the counter read inline, as the module's engine reads it.
void BM_ReadGlobalTimeD_Inline(benchmark::State& state) { ReadGlobalTimeD(state, InlineEngine().get()); }
BENCHMARK(BM_ReadGlobalTimeD_Inline);
void BM_ReadGlobalTimeD_InlineSteered(benchmark::State& state) {
  ReadGlobalTimeD(state, SteeredInlineEngine().get());
}
BENCHMARK(BM_ReadGlobalTimeD_InlineSteered);

// Several threads reading at once, each on a processor of its own; each read
// stores its time in its processor's record.
BENCHMARK(BM_ReadLocalTimeC_Module)->Threads(4)->UseRealTime();
BENCHMARK(BM_ClockGettimeMonotonic)->Threads(4)->UseRealTime();

// A conversion slot through the table, with its argument and result kept
// in memory so that neither is folded into the loop.
template <typename In, typename Out, Out* (TimingEngine::*slot)(Out*, const In*)>
void ConvertThroughSlot(benchmark::State& state) {
  TimingEngine* e = Opaque(ModuleEngine().get());
  In in;
  std::memset(&in, 0x35, sizeof in);
  Out out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(in);
    benchmark::DoNotOptimize((e->*slot)(&out, &in));
  }
}

template <uint32_t (TimingEngine::*slot)(const uint32_t*)>
void Convert32ThroughSlot(benchmark::State& state) {
  TimingEngine* e = Opaque(ModuleEngine().get());
  uint32_t in = 0x89ABCDEFu;
  for (auto _ : state) {
    benchmark::DoNotOptimize(in);
    benchmark::DoNotOptimize((e->*slot)(&in));
  }
}

// The cost of reaching any slot: an empty one.
void BM_EmptySlot(benchmark::State& state) {
  TimingEngine* e = Opaque(ModuleEngine().get());
  for (auto _ : state) {
    e->SetControlFlag(0);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EmptySlot);

void BM_ClocksToMicros64(benchmark::State& state) {
  ConvertThroughSlot<uint64_t, uint64_t, &TimingEngine::ClocksToMicros64>(state);
}
void BM_ClocksToMicros64Alt(benchmark::State& state) {
  ConvertThroughSlot<uint64_t, uint64_t, &TimingEngine::ClocksToMicros64Alt>(state);
}
void BM_MicrosToClocks64(benchmark::State& state) {
  ConvertThroughSlot<Time64, Time64, &TimingEngine::MicrosToClocks64>(state);
}
void BM_MicrosToClocks64Alt(benchmark::State& state) {
  ConvertThroughSlot<Time64, Time64, &TimingEngine::MicrosToClocks64Alt>(state);
}
void BM_GlobalToLocalImpl(benchmark::State& state) {
  ConvertThroughSlot<Time64, Time64, &TimingEngine::GlobalToLocalImpl>(state);
}
void BM_GlobalToLocalAlt(benchmark::State& state) {
  ConvertThroughSlot<Time64, Time64, &TimingEngine::GlobalToLocalAlt>(state);
}
void BM_LocalToGlobalImpl(benchmark::State& state) {
  ConvertThroughSlot<Time64, Time64, &TimingEngine::LocalToGlobalImpl>(state);
}
void BM_MicrosToClocks32(benchmark::State& state) { Convert32ThroughSlot<&TimingEngine::MicrosToClocks32>(state); }
void BM_ClocksToMicros32Alt(benchmark::State& state) {
  Convert32ThroughSlot<&TimingEngine::ClocksToMicros32Alt>(state);
}
BENCHMARK(BM_ClocksToMicros64);
BENCHMARK(BM_ClocksToMicros64Alt);
BENCHMARK(BM_MicrosToClocks64);
BENCHMARK(BM_MicrosToClocks64Alt);
BENCHMARK(BM_GlobalToLocalImpl);
BENCHMARK(BM_GlobalToLocalAlt);
BENCHMARK(BM_LocalToGlobalImpl);
BENCHMARK(BM_MicrosToClocks32);
BENCHMARK(BM_ClocksToMicros32Alt);

// Collects each benchmark's median real time per iteration, in ns.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")) continue;
      const double ns = RealTimeNs(run);
      times_[run.run_name.function_name + (run.run_name.threads.empty() ? "" : "/" + run.run_name.threads)] = ns;
    }
  }
  void PrintSummary() const {
    struct Ratio {
      const char* what;
      const char* engine;
      const char* rival;
      double limit;
    } ratios[] = {
        {"read on CLOCK_MONOTONIC / clock_gettime", "BM_ReadLocalTimeC_Monotonic", "BM_ClockGettimeMonotonic", 1.15},
        {"read on CLOCK_MONOTONIC / steady_clock", "BM_ReadLocalTimeC_Monotonic", "BM_SteadyClockNow", 1.15},
        {"module read / platform counter", "BM_ReadLocalTimeC_Module", "BM_PlatformCounter", 1.15},
        {"module read / clock_gettime", "BM_ReadLocalTimeC_Module", "BM_ClockGettimeMonotonic", 1.15},
        {"module read / steady_clock", "BM_ReadLocalTimeC_Module", "BM_SteadyClockNow", 1.15},
        {"4 threads: module read / clock_gettime", "BM_ReadLocalTimeC_Module/threads:4",
         "BM_ClockGettimeMonotonic/threads:4", 0},
    };
    std::printf("\nSummary (median real time per call; counter source: %s)\n", platform::CounterSourceName());
    std::printf("%-42s %10s %10s %8s %8s\n", "ratio", "engine ns", "rival ns", "ratio", "target");
    for (const Ratio& r : ratios) {
      const double engine = Time(r.engine), rival = Time(r.rival);
      std::printf("%-42s %10.2f %10.2f %8.3f %8s\n", r.what, engine, rival, engine / rival,
                  r.limit ? (engine / rival <= r.limit ? "met" : "MISSED") : "-");
    }
    // A steered global read against the plain one: at most 2 ns more.
    for (const auto& [plain, steered] : {std::pair{"BM_ReadGlobalTimeD_Module", "BM_ReadGlobalTimeD_Steered"},
                                         std::pair{"BM_ReadGlobalTimeD_Inline", "BM_ReadGlobalTimeD_InlineSteered"}}) {
      const double extra = Time(steered) - Time(plain);
      std::printf("%-42s %10.2f %10.2f %+8.2f %8s\n", steered, Time(steered), Time(plain), extra,
                  extra <= 2.0 ? "met" : "MISSED");
    }
    std::printf("%-42s %10.2f\n", "BM_EmptySlot (reaching a slot)", Time("BM_EmptySlot"));
    for (const char* conversion :
         {"BM_ClocksToMicros64", "BM_ClocksToMicros64Alt", "BM_MicrosToClocks64", "BM_MicrosToClocks64Alt",
          "BM_GlobalToLocalImpl", "BM_GlobalToLocalAlt", "BM_LocalToGlobalImpl", "BM_MicrosToClocks32",
          "BM_ClocksToMicros32Alt"}) {
      const double ns = Time(conversion);
      std::printf("%-42s %10.2f %10s %8s %8s\n", conversion, ns, "-", "-", ns < 2.0 ? "met" : "MISSED");
    }
  }

 private:
  double Time(const std::string& name) const {
    const auto it = times_.find(name);
    return it == times_.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> times_;
};

}  // namespace
}  // namespace quvane

int main(int argc, char** argv) {
  // Ten repetitions, interleaved at random so that a slow spell of a shared
  // machine falls on rivals alike, unless the command line says otherwise;
  // the summary takes the medians.
  if (!InitializeWithDefaults(argc, argv,
                              {"--benchmark_repetitions=10", "--benchmark_enable_random_interleaving=true"})) {
    return 1;
  }
  if (!quvane::MonotonicEngine().get() || !quvane::ModuleEngine().get() || !quvane::InlineEngine().get() ||
      !quvane::SteeredModuleEngine().get() || !quvane::SteeredInlineEngine().get()) {
    std::fprintf(stderr, "engine start-up failed\n");
    return 1;
  }
  quvane::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
