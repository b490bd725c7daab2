// Wait latency in sleep mode and in event mode with the library's own event
// source, beside clock_nanosleep in the same run, on a pinned thread.
//
// Two errors, both in microseconds of the engine's local time:
// - wake-up error: return time minus the target time, the boundary for a
//   next-multiple wait and start plus the requested time for a relative one;
// - overshoot (sleep mode): return time minus start plus the whole
//   milliseconds the wait's rounding rule slept. A next-multiple wait in sleep
//   mode sleeps whole rounded milliseconds, so its wake-up error is 0-1 ms by
//   rule, while its overshoot shows how exactly the sleep itself ends.
// Targets, printed at the end: event mode's next-multiple wake-up error p50
// at most 1.0x and p99 at most 1.2x clock_nanosleep(TIMER_ABSTIME) with 1 ns
// timer slack to the same boundaries, with the measuring thread in
// SCHED_OTHER and in SCHED_FIFO 80; sleep mode's overshoot p50 at most 30 us.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/pin_thread.h"
#include "benchmark_defaults.h"
#include "clock/engine_registers.h"
#include "clock/qpc_timing_engine.h"
#include "quvane/quvane.h"
#include "time/time64_ops.h"
#include "wait/event_source.h"

namespace quvane {
namespace {

constexpr int kSamples = 1000;
constexpr uint64_t kPeriodNs = 1000000;
// The processor the measuring thread runs on. The source's thread, the
// library's own, is started from a thread with the process's processors, as
// a client's would be, so it does not inherit the pin.
constexpr int kBenchProcessor = 2;

// The processors the process had before the measuring thread was pinned.
cpu_set_t gProcessProcessors;

std::map<std::string, double> gFigures;

uint64_t LocalNs() {
  Time64 now;
  gTimingEngine.load()->ReadLocalTimeC(&now);
  return ToU64(now);
}

uint64_t NextBoundary(uint64_t nowNs) { return (nowNs / kPeriodNs + 1) * kPeriodNs; }

// The milliseconds WaitUntilNextMultipleMicroSeconds(1000) sleeps at nowNs.
uint64_t SleptMs(uint64_t nowNs) {
  const uint64_t nowUs = nowNs / 1000, targetUs = (nowUs / 1000 + 1) * 1000;
  const uint64_t ms = (targetUs - nowUs + 500) / 1000;
  return ms == 0 ? 1 : ms;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

void Record(benchmark::State& state, const std::string& mode, const std::string& name, const std::vector<double>& us) {
  for (auto [suffix, p] : {std::pair{"_p50_us", 0.50}, std::pair{"_p99_us", 0.99}}) {
    const double value = Percentile(us, p);
    state.counters[name + suffix] = value;
    gFigures[mode + "/" + name + suffix] = value;
  }
}

// The rival: clock_nanosleep(TIMER_ABSTIME) on CLOCK_MONOTONIC to the local
// time targetNs, mapped through one reading of both clocks; the wake-up error.
double NanosleepUntilError(uint64_t targetNs) {
  timespec mono;
  clock_gettime(CLOCK_MONOTONIC, &mono);
  const uint64_t localNow = LocalNs();
  const uint64_t deadline = static_cast<uint64_t>(mono.tv_sec) * 1000000000u + static_cast<uint64_t>(mono.tv_nsec) +
                            (targetNs > localNow ? targetNs - localNow : 0);
  const timespec until{static_cast<time_t>(deadline / 1000000000u), static_cast<long>(deadline % 1000000000u)};
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
  return (static_cast<double>(LocalNs()) - static_cast<double>(targetNs)) / 1000.0;
}

// Starts the source from a thread on the process's processors.
bool StartUnpinnedEventSource() {
  bool started = false;
  std::thread starter([&started] {
    pthread_setaffinity_np(pthread_self(), sizeof gProcessProcessors, &gProcessProcessors);
    started = StartEventSource();
  });
  starter.join();
  return started;
}

class EventModeScope {
 public:
  EventModeScope() : started_(StartUnpinnedEventSource()) {}
  ~EventModeScope() { StopEventSource(false); }
  bool Started() const { return started_; }

 private:
  bool started_;
};

// The measuring thread in SCHED_FIFO 80 for the scope when fifo is set,
// SCHED_OTHER again after it. Made after the event source has started, whose
// thread would otherwise inherit the policy.
class FifoScope {
 public:
  explicit FifoScope(bool fifo) : fifo_(fifo) {
    if (!fifo_) return;
    const sched_param param{80};
    ok_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
  }
  ~FifoScope() {
    if (!ok_ || !fifo_) return;
    const sched_param param{0};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
  }
  bool Ok() const { return ok_; }
  std::string Suffix() const { return fifo_ ? "-fifo" : ""; }

 private:
  bool fifo_;
  bool ok_ = true;
};

// WaitUntilNextMultipleMicroSeconds(1000), then the rival to the next boundary.
void NextMultiple1000(benchmark::State& state, const std::string& mode) {
  std::vector<double> wake, overshoot, rival;
  for (auto _ : state) {
    for (int i = 0; i < kSamples; ++i) {
      const uint64_t start = LocalNs();
      quvane_iTSC_WaitUntilNextMultipleMicroSeconds_C(1000);
      const uint64_t end = LocalNs();
      wake.push_back((static_cast<double>(end) - static_cast<double>(NextBoundary(start))) / 1000.0);
      overshoot.push_back((static_cast<double>(end - start) - static_cast<double>(SleptMs(start) * 1000000)) / 1000.0);
      rival.push_back(NanosleepUntilError(NextBoundary(LocalNs())));
    }
  }
  Record(state, mode, "wake", wake);
  if (!gTimingEngine.load()->IsEventMode()) Record(state, mode, "overshoot", overshoot);
  Record(state, mode, "nanosleep_abs_wake", rival);
}

// WaitMicroSeconds(1000): requested 1,000 us, and 1 ms slept in sleep mode.
void Relative1000(benchmark::State& state, const std::string& mode) {
  std::vector<double> wake, rival;
  for (auto _ : state) {
    for (int i = 0; i < kSamples; ++i) {
      const uint64_t start = LocalNs();
      quvane_iTSC_WaitMicroSeconds_C(1000);
      wake.push_back((static_cast<double>(LocalNs() - start) - 1000000.0) / 1000.0);
      rival.push_back(NanosleepUntilError(LocalNs() + 1000000));
    }
  }
  Record(state, mode, "wake", wake);
  Record(state, mode, "nanosleep_abs_wake", rival);
}

void BM_SleepModeNextMultiple1000(benchmark::State& state) { NextMultiple1000(state, "sleep-next-multiple"); }
void BM_SleepModeWaitMicroSeconds1000(benchmark::State& state) { Relative1000(state, "sleep-relative"); }

void BM_EventModeNextMultiple1000(benchmark::State& state) {
  EventModeScope source;
  if (!source.Started()) return state.SkipWithError("the event source did not start");
  FifoScope fifo(state.range(0) != 0);
  if (!fifo.Ok()) return state.SkipWithError("SCHED_FIFO 80 refused");
  NextMultiple1000(state, "event-next-multiple" + fifo.Suffix());
}

void BM_EventModeWaitMicroSeconds1000(benchmark::State& state) {
  EventModeScope source;
  if (!source.Started()) return state.SkipWithError("the event source did not start");
  Relative1000(state, "event-relative");
}

BENCHMARK(BM_SleepModeNextMultiple1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SleepModeWaitMicroSeconds1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventModeNextMultiple1000)->Arg(0)->Arg(1)->ArgName("fifo")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventModeWaitMicroSeconds1000)->Iterations(1)->Unit(benchmark::kMillisecond);

double Figure(const std::string& key) {
  const auto it = gFigures.find(key);
  return it == gFigures.end() ? 0.0 : it->second;
}

void PrintTargets() {
  const std::string sleep = "sleep-next-multiple/";
  std::printf("\nwake-up error: return minus target (boundary, or start + requested time)\n");
  std::printf("overshoot: return minus start plus the whole milliseconds slept (sleep mode)\n");
  for (const char* mode : {"event-next-multiple", "event-next-multiple-fifo"}) {
    for (auto [p, target] : {std::pair{"p50", 1.0}, std::pair{"p99", 1.2}}) {
      const std::string key = std::string(mode) + "/";
      const double ours = Figure(key + "wake_" + p + "_us");
      const double rival = Figure(key + "nanosleep_abs_wake_" + p + "_us");
      std::printf("%s next-multiple 1000 us wake-up error %s: %.1f us, clock_nanosleep(TIMER_ABSTIME) %.1f us, "
                  "ratio %.2f (target <= %.2f)\n",
                  mode, p, ours, rival, rival > 0 ? ours / rival : 0.0, target);
    }
  }
  std::printf("sleep mode next-multiple 1000 us overshoot p50: %.1f us (target <= 30)\n",
              Figure(sleep + "overshoot_p50_us"));
}

}  // namespace
}  // namespace quvane

int main(int argc, char** argv) {
  if (!InitializeWithDefaults(argc, argv, {})) return 1;
  if (quvane::iTSCEvent_Initialize_C() != 0) {
    std::fprintf(stderr, "engine start-up failed\n");
    return 1;
  }
  sched_getaffinity(0, sizeof quvane::gProcessProcessors, &quvane::gProcessProcessors);
  quvane::testing::PinTo(quvane::kBenchProcessor);
  // The rival sleeps as exactly as the system allows; quvane's sleep and its
  // event-mode waits, which wake on their own timer, set the same slack themselves.
  prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
  std::printf("measuring thread pinned to processor %d, timer slack 1 ns\n", quvane::kBenchProcessor);
  benchmark::RunSpecifiedBenchmarks();
  quvane::PrintTargets();
  benchmark::Shutdown();
  return 0;
}
