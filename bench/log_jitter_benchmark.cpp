// What a monitor reading the log costs the real-time threads beside it, in
// one run: a SCHED_FIFO thread computing on a processor of its own, which
// counts the gaps between its counter reads longer than 2 us (its
// interruptions), and the same thread doing 1 ms next-multiple waits in event
// mode (their wake-up error), both beside 4 writers that log without pause.
// Each runs with nothing else, with a thread calling ReadMerged every 1 ms,
// and, as the rival, with a thread calling the process-wide barrier every
// 1 ms (what a read that waited for the writers through it cost), in
// alternating rounds. Targets: interruptions with the reader at most 1.2x
// those without it; the waits' p99 at most 5 us above theirs without it.
// Without the right to SCHED_FIFO the threads run at normal priority, and
// the run says so.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "../tests/support/pin_thread.h"
#include "clock/engine_registers.h"
#include "clock/qpc_timing_engine.h"
#include "log/per_cpu_log_engine.h"
#include "platform/platform.h"
#include "quvane/quvane.h"
#include "tick_stopwatch.h"
#include "time/time64_ops.h"
#include "wait/event_source.h"

namespace quvane {
namespace {

constexpr int kMeasuringProcessor = 2;
constexpr int kFirstWriterProcessor = 3;
constexpr int kWriters = 4;
constexpr int kBesideProcessor = kFirstWriterProcessor + kWriters;
// The event source's thread takes the processor of the thread that starts it.
constexpr int kSourceProcessor = kBesideProcessor + 1;
constexpr int kRounds = 10;
constexpr double kComputeSeconds = 0.3;
constexpr int kWaitsPerRound = 100;
constexpr double kInterruptionNs = 2000.0;
constexpr uint64_t kPeriodNs = 1000000;
constexpr uint32_t kReadRoom = 5000;

enum Beside { kNothing, kReader, kBarrier, kBesideKinds };
const char* const kBesideNames[kBesideKinds] = {"nothing", "ReadMerged/1ms", "barrier/1ms"};

uint64_t LocalNs() {
  Time64 now;
  gTimingEngine.load()->ReadLocalTimeC(&now);
  return ToU64(now);
}

void SleepUntilNs(const timespec& start, uint64_t offsetNs) {
  const uint64_t ns = static_cast<uint64_t>(start.tv_nsec) + offsetNs;
  const timespec until{start.tv_sec + static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
}

// A thread on a processor of its own that reads the log (or calls the
// barrier) every 1 ms until stopped.
class BesideThread {
 public:
  BesideThread(Beside kind, PerCpuLogEngine* log, uint64_t* calls) : calls_(calls) {
    if (kind == kNothing) return;
    thread_ = std::thread([this, kind, log] {
      testing::PinTo(kBesideProcessor);
      started_.store(true);
      static uint32_t lo[kReadRoom], hi[kReadRoom], codes[kReadRoom], data[kReadRoom];
      timespec start;
      clock_gettime(CLOCK_MONOTONIC, &start);
      for (uint64_t k = 1; !stop_.load(std::memory_order_relaxed); ++k) {
        if (kind == kReader) {
          uint32_t count = kReadRoom;
          log->ReadMerged(&count, lo, hi, codes, data, nullptr);
        } else {
          platform::ProcessWideBarrier();
        }
        made_ += 1;
        SleepUntilNs(start, k * kPeriodNs);
      }
    });
    // It begins on the measuring thread's processor, at its priority: it
    // runs there once this thread yields, and moves to its own.
    while (!started_.load()) sched_yield();
  }
  ~BesideThread() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    *calls_ += made_;
  }

 private:
  uint64_t* calls_;
  uint64_t made_ = 0;
  std::atomic<bool> started_{false}, stop_{false};
  std::thread thread_;
};

struct Figures {
  uint64_t besideCalls = 0;
  uint64_t interruptions = 0;
  double interruptedNs = 0, computedNs = 0;
  std::vector<double> wakeUs;
};

// Reads the counter without pause for kComputeSeconds; a gap between two
// reads longer than kInterruptionNs is an interruption.
void Compute(Figures& f, double nsPerTick) {
  const uint64_t threshold = static_cast<uint64_t>(kInterruptionNs / nsPerTick);
  const uint64_t length = static_cast<uint64_t>(kComputeSeconds * 1e9 / nsPerTick);
  const uint64_t start = TickStopwatch::Ticks();
  uint64_t last = start, now = start;
  while (now - start < length) {
    now = TickStopwatch::Ticks();
    if (now - last > threshold) {
      f.interruptions += 1;
      f.interruptedNs += static_cast<double>(now - last) * nsPerTick;
    }
    last = now;
  }
  f.computedNs += static_cast<double>(now - start) * nsPerTick;
}

void Wait(Figures& f) {
  for (int i = 0; i < kWaitsPerRound; ++i) {
    const uint64_t start = LocalNs();
    quvane_iTSC_WaitUntilNextMultipleMicroSeconds_C(1000);
    const uint64_t boundary = (start / kPeriodNs + 1) * kPeriodNs;
    f.wakeUs.push_back((static_cast<double>(LocalNs()) - static_cast<double>(boundary)) / 1000.0);
  }
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

bool RaiseToFifo() {
  sched_param param{};
  param.sched_priority = 50;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

int Run() {
  if (iTSCEvent_Initialize_C() != 0) return 1;
  PerCpuLogEngine* log = PerCpuLogEngine::Create();
  if (!log) return 1;
  log->SetEnabled(1);
  // The writers run at normal priority; the event source's thread and the
  // reader take the measuring thread's priority (and the source its
  // processor), so that a loaded machine does not hold them back.
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([log, w, &stop] {
      testing::PinTo(kFirstWriterProcessor + w);
      for (uint32_t code = static_cast<uint32_t>(w) << 24; !stop.load(std::memory_order_relaxed); ++code) {
        log->LogNow(code);
      }
    });
  }
  testing::PinTo(kSourceProcessor);
  const bool fifo = RaiseToFifo();
  if (!StartEventSource()) {
    std::fprintf(stderr, "the event source did not start\n");
    return 1;
  }
  testing::PinTo(kMeasuringProcessor);
  std::printf("measuring thread on processor %d, %s; %d writers on %d-%d; reader or barrier on %d; "
              "event source on %d\n",
              kMeasuringProcessor, fifo ? "SCHED_FIFO 50" : "SCHED_FIFO NOT PERMITTED: normal priority",
              kWriters, kFirstWriterProcessor, kFirstWriterProcessor + kWriters - 1, kBesideProcessor,
              kSourceProcessor);

  TickStopwatch stopwatch;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double nsPerTick = stopwatch.NsPerTick();
  Figures figures[kBesideKinds];
  for (int round = 0; round < kRounds; ++round) {
    for (int kind = 0; kind < kBesideKinds; ++kind) {
      BesideThread beside(static_cast<Beside>(kind), log, &figures[kind].besideCalls);
      Compute(figures[kind], nsPerTick);
      Wait(figures[kind]);
    }
  }
  stop.store(true);
  for (std::thread& th : writers) th.join();

  std::printf("\n%-44s", "figure");
  for (const char* name : kBesideNames) std::printf("%16s", name);
  std::printf("\n%-44s", "reads or barriers made beside");
  for (const Figures& f : figures) std::printf("%16llu", static_cast<unsigned long long>(f.besideCalls));
  std::printf("\n%-44s", "interruptions > 2 us per second");
  double perSecond[kBesideKinds], p99[kBesideKinds];
  for (int k = 0; k < kBesideKinds; ++k) {
    perSecond[k] = static_cast<double>(figures[k].interruptions) / (figures[k].computedNs / 1e9);
    std::printf("%16.1f", perSecond[k]);
  }
  std::printf("\n%-44s", "interrupted time, %");
  for (const Figures& f : figures) std::printf("%16.3f", 100.0 * f.interruptedNs / f.computedNs);
  for (const double p : {0.50, 0.99}) {
    std::printf("\n%-44s", p == 0.50 ? "1 ms next-multiple wake-up error p50, us" : "1 ms next-multiple wake-up error p99, us");
    for (int k = 0; k < kBesideKinds; ++k) {
      const double value = Percentile(figures[k].wakeUs, p);
      if (p == 0.99) p99[k] = value;
      std::printf("%16.1f", value);
    }
  }
  const double ratio = perSecond[kNothing] > 0 ? perSecond[kReader] / perSecond[kNothing] : 0;
  const double added = p99[kReader] - p99[kNothing];
  std::printf("\n\ninterruptions, ReadMerged / nothing: %.2f (target <= 1.20) %s\n", ratio,
              ratio <= 1.2 ? "met" : "MISSED");
  std::printf("interruptions, barrier / nothing (rival): %.2f\n",
              perSecond[kNothing] > 0 ? perSecond[kBarrier] / perSecond[kNothing] : 0);
  std::printf("wait p99, ReadMerged - nothing: %+.1f us (target <= +5) %s\n", added, added <= 5.0 ? "met" : "MISSED");
  std::printf("wait p99, barrier - nothing (rival): %+.1f us\n", p99[kBarrier] - p99[kNothing]);
  StopEventSource(false);
  log->Destroy(1);
  return 0;
}

}  // namespace
}  // namespace quvane

int main() { return quvane::Run(); }
