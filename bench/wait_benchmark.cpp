// Wake-up error of the waits against the sleep their rule asks for, with a
// plain clock_nanosleep of the same requested sleeps measured in the same run.
// Each benchmark runs its samples in one iteration and reports percentiles in
// microseconds; *_ratio is ours over clock_nanosleep's (target: at most 1.10).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "../tests/support/test_event_source.h"
#include "clock/module_state.h"
#include "clock/qpc_timing_engine.h"
#include "quvane/quvane.h"
#include "time/time64_ops.h"

namespace quvane {
namespace {

using Clock = std::chrono::steady_clock;

double MicrosBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

void EnsureEngine() {
  if (!gTimingEngine.load()) iTSCEvent_Initialize_C();
}

// The rival: a relative clock_nanosleep of ms milliseconds; its error in us.
double NanosleepError(uint32_t ms) {
  const timespec request{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  const auto start = Clock::now();
  clock_nanosleep(CLOCK_MONOTONIC, 0, &request, nullptr);
  return MicrosBetween(start, Clock::now()) - ms * 1000.0;
}

void Report(benchmark::State& state, const std::vector<double>& ours, const std::vector<double>& rival) {
  const double ours50 = Percentile(ours, 0.50), ours99 = Percentile(ours, 0.99);
  const double rival50 = Percentile(rival, 0.50), rival99 = Percentile(rival, 0.99);
  state.counters["ours_p50_us"] = ours50;
  state.counters["ours_p99_us"] = ours99;
  state.counters["nanosleep_p50_us"] = rival50;
  state.counters["nanosleep_p99_us"] = rival99;
  state.counters["p50_ratio"] = ours50 / rival50;
  state.counters["p99_ratio"] = ours99 / rival99;
}

constexpr int kSamples = 1000;
// More samples steady the tail of the relative wait, which costs nothing to repeat.
constexpr int kRelativeSamples = 3000;

// WaitMicroSeconds(1000) asks for a 1 ms sleep; samples alternate with the rival.
void BM_SleepModeWaitMicroSeconds1000(benchmark::State& state) {
  EnsureEngine();
  std::vector<double> ours, rival;
  for (auto _ : state) {
    for (int i = 0; i < kRelativeSamples; ++i) {
      const auto start = Clock::now();
      quvane_iTSC_WaitMicroSeconds_C(1000);
      ours.push_back(MicrosBetween(start, Clock::now()) - 1000.0);
      rival.push_back(NanosleepError(1));
    }
  }
  Report(state, ours, rival);
}
BENCHMARK(BM_SleepModeWaitMicroSeconds1000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The milliseconds WaitUntilNextMultipleMicroSeconds asks for at local time nowUs.
uint32_t NextMultipleSleepMs(uint64_t nowUs, uint64_t periodUs) {
  const uint64_t target = (nowUs / periodUs + 1) * periodUs;
  const uint64_t ms = (target - nowUs + 500) / 1000;
  return ms == 0 ? 1 : static_cast<uint32_t>(ms);
}

// A periodic loop over 1,000 periods of 1,000 us; after each period the rival
// sleeps what that period asked for, so both see the same machine moment.
void BM_SleepModePeriodicNextMultiple1000(benchmark::State& state) {
  EnsureEngine();
  QpcTimingEngine* engine = gTimingEngine.load();
  std::vector<double> ours, rival;
  for (auto _ : state) {
    for (int i = 0; i < kSamples; ++i) {
      const auto start = Clock::now();
      Time64 now;
      engine->ReadLocalTimeC(&now);
      const uint32_t ms = NextMultipleSleepMs(ToU64(now) / 1000, 1000);
      quvane_iTSC_WaitUntilNextMultipleMicroSeconds_C(1000);
      ours.push_back(MicrosBetween(start, Clock::now()) - ms * 1000.0);
      rival.push_back(NanosleepError(ms));
    }
  }
  Report(state, ours, rival);
}
BENCHMARK(BM_SleepModePeriodicNextMultiple1000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Event mode with the test event source: the error of WaitMicroSeconds(200)
// against its 200 us (target: p99 under 100 us).
void BM_EventModeWaitMicroSeconds200(benchmark::State& state) {
  EnsureEngine();
  gNextExpiry.store(ToU64(kTimeNever));
  std::vector<double> errors;
  {
    testing::TestEventSource source(16);
    source.Start();
    for (auto _ : state) {
      for (int i = 0; i < 2 * kSamples; ++i) {
        const auto start = Clock::now();
        quvane_iTSC_WaitMicroSeconds_C(200);
        errors.push_back(MicrosBetween(start, Clock::now()) - 200.0);
      }
    }
  }
  state.counters["event_p50_us"] = Percentile(errors, 0.50);
  state.counters["event_p99_us"] = Percentile(errors, 0.99);
  state.counters["event_max_us"] = Percentile(errors, 1.0);
}
BENCHMARK(BM_EventModeWaitMicroSeconds200)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quvane

BENCHMARK_MAIN();
