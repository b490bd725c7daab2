// The log's writes against the time read they are built on, writers at once
// against one writer, and the merged read against the linear merge, all in
// one run, each benchmark thread pinned to a processor of its own. After the
// run a table gives the figures and ratios; targets: LogNow on at most the
// time read + 4 ns (+ 6 ns under Windows), off at most the time read + 1 ns,
// taken from alternating blocks of writes and reads; 8 writers at once at
// least 6x the rate of one; 5,000 entries all in ring 0 of 15 processors at
// most 3 ns per entry, spread over 16 rings at most 8 ns per entry, with the
// merge by a tournament and by a linear scan side by side; rings
// of 1,000,000 entries cost resident memory of at most what was written
// + 64 MB; LogNow into rings in a log file at most 1 ns more than into
// memory, 8 writers into the file at 95% of their rate into memory at least,
// and beside a follower reading the file (quvane-probe log --follow) as
// without one.
#include <benchmark/benchmark.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/pin_thread.h"
#include "../tests/support/resident_memory.h"
#include "benchmark_defaults.h"
#include "clock/engine_registers.h"
#include "clock/qpc_timing_engine.h"
#include "log/log_write.h"
#include "log/merge_source.h"
#include "log/per_cpu_log_engine.h"
#include "platform/allocation.h"
#include "platform/platform.h"
#include "real_time_ns.h"
#include "tick_stopwatch.h"
#include "time/time64_ops.h"

namespace quvane {
namespace {

constexpr uint32_t kReadEntries = 5000;
// LogNow with logging on costs at most the time read and this much.
#if defined(_WIN32)
constexpr double kLogNowOnTargetNs = 6.0;
#else
constexpr double kLogNowOnTargetNs = 4.0;
#endif
constexpr int32_t kRingZeroProcessors = 15;

// Benchmark thread k runs on processor k.
void Pin(const benchmark::State& state) { testing::PinTo(state.thread_index()); }

PerCpuLogEngine*& SharedEngine() {
  static PerCpuLogEngine* engine = nullptr;
  return engine;
}

// An engine like the shared one with its rings in a log file, and the file's
// path; null where none is made (Windows, whose configuration file is the
// system's own).
PerCpuLogEngine*& FileEngine() {
  static PerCpuLogEngine* engine = nullptr;
  return engine;
}
std::string& FileEnginePath() {
  static std::string path;
  return path;
}

#if !defined(_WIN32)
// The engine made from a configuration of the benchmark's own, in the
// temporary directory, with the shared engine's ring size.
PerCpuLogEngine* CreateFileEngine(uint32_t size) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string stem = "quvane-log-benchmark-" + std::to_string(getpid());
  const std::string ini = (dir / (stem + ".ini")).string();
  FileEnginePath() = (dir / (stem + ".log")).string();
  std::ofstream(ini) << "[SystemSettings]\nTimingEngineLogSize=" << size << "\nTimingEngineLogFile="
                     << FileEnginePath() << "\n";
  const char* before = std::getenv("ZX_RT_INI");
  const std::string kept = before ? before : "";
  setenv("ZX_RT_INI", ini.c_str(), 1);
  PerCpuLogEngine* engine = PerCpuLogEngine::Create();
  if (before) {
    setenv("ZX_RT_INI", kept.c_str(), 1);
  } else {
    unsetenv("ZX_RT_INI");
  }
  std::remove(ini.c_str());
  if (engine && !engine->InLogFile()) {
    engine->Destroy(1);
    engine = nullptr;
  }
  return engine;
}

// quvane-probe log --follow on the file engine's file, from a benchmark's
// Setup to its Teardown (argument 1); output discarded. It prints every
// entry, as text, so it keeps a processor of its own busy.
pid_t gFollower = 0;
void StartFollower(const benchmark::State& state) {
  if (state.range(0) == 0 || !FileEngine()) return;
  const std::string probe = QUVANE_PROBE;
  const char* argv[] = {probe.c_str(), "log", FileEnginePath().c_str(), "--follow", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (posix_spawn(&gFollower, probe.c_str(), &actions, nullptr, const_cast<char**>(argv), environ) != 0) gFollower = 0;
  posix_spawn_file_actions_destroy(&actions);
  // On the last processor, away from the writers' (benchmark thread k runs on processor k).
  cpu_set_t last;
  CPU_ZERO(&last);
  CPU_SET(static_cast<int>(platform::ProcessorCount()) - 1, &last);
  if (gFollower != 0) sched_setaffinity(gFollower, sizeof last, &last);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // reading before the writes are timed
}
bool gFollowerMissing() { return gFollower == 0; }
void StopFollower(const benchmark::State&) {
  if (gFollower == 0) return;
  kill(gFollower, SIGTERM);
  waitpid(gFollower, nullptr, 0);
  gFollower = 0;
}
#else
PerCpuLogEngine* CreateFileEngine(uint32_t) { return nullptr; }
bool gFollowerMissing() { return true; }
void StartFollower(const benchmark::State&) {}
void StopFollower(const benchmark::State&) {}
#endif

// Reached as a LogEngine, so every slot call goes through the table.
LogEngine* Opaque(LogEngine* e) {
  benchmark::DoNotOptimize(e);
  return e;
}

void BM_ReadGlobalTimeD(benchmark::State& state) {
  Pin(state);
  TimingEngine* engine = gTimingEngine.load();
  benchmark::DoNotOptimize(engine);
  Time64 t;
  for (auto _ : state) {
    engine->ReadGlobalTimeD(&t);
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadGlobalTimeD)->Threads(1)->Threads(8)->UseRealTime();

void BM_LogNowOff(benchmark::State& state) {
  Pin(state);
  LogEngine* e = Opaque(SharedEngine());
  if (state.thread_index() == 0) e->SetEnabled(0);
  uint32_t code = 0;
  for (auto _ : state) e->LogNow(code++);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogNowOff);

// One writer, or eight at once, into ring 0 of the shared bank.
void BM_LogNowOn(benchmark::State& state) {
  Pin(state);
  LogEngine* e = Opaque(SharedEngine());
  if (state.thread_index() == 0) e->SetEnabled(1);
  uint32_t code = static_cast<uint32_t>(state.thread_index()) << 24;
  for (auto _ : state) e->LogNow(code++);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogNowOn)->Threads(1)->Threads(8)->UseRealTime();

// LogNow into memory and into the log file, in alternating blocks on each
// thread, each taken as its least block: the file's cost beside memory's,
// per call, under the same load.
void BM_LogNowFileBesideMemory(benchmark::State& state) {
  constexpr int kBlock = 256;
  Pin(state);
  if (!FileEngine()) {
    state.SkipWithError("no log file engine here");
    return;
  }
  LogEngine* memory = Opaque(SharedEngine());
  LogEngine* file = Opaque(FileEngine());
  if (state.thread_index() == 0) {
    memory->SetEnabled(1);
    file->SetEnabled(1);
  }
  TickStopwatch stopwatch;
  uint64_t bestMemory = UINT64_MAX, bestFile = UINT64_MAX;
  uint32_t code = static_cast<uint32_t>(state.thread_index()) << 24;
  for (auto _ : state) {
    const uint64_t start = TickStopwatch::Ticks();
    for (int k = 0; k < kBlock; ++k) memory->LogNow(code++);
    const uint64_t between = TickStopwatch::Ticks();
    for (int k = 0; k < kBlock; ++k) file->LogNow(code++);
    const uint64_t end = TickStopwatch::Ticks();
    bestMemory = std::min(bestMemory, between - start);
    bestFile = std::min(bestFile, end - between);
  }
  const double nsPerCount = stopwatch.NsPerTick();
  const auto perCall = [nsPerCount](uint64_t counts) { return static_cast<double>(counts) * nsPerCount / kBlock; };
  state.counters["memory_ns"] = benchmark::Counter(perCall(bestMemory), benchmark::Counter::kAvgThreads);
  state.counters["file_ns"] = benchmark::Counter(perCall(bestFile), benchmark::Counter::kAvgThreads);
  state.SetItemsProcessed(state.iterations() * 2 * kBlock);
}
BENCHMARK(BM_LogNowFileBesideMemory)->Threads(1)->Threads(8)->UseRealTime();

// LogNow into memory (0) or the log file (1), one writer or eight at once: the rates side by side.
void BM_LogNowInto(benchmark::State& state) {
  Pin(state);
  LogEngine* e = Opaque(state.range(0) != 0 ? FileEngine() : SharedEngine());
  if (!e) {
    state.SkipWithError("no log file engine here");
    return;
  }
  if (state.thread_index() == 0) e->SetEnabled(1);
  uint32_t code = static_cast<uint32_t>(state.thread_index()) << 24;
  for (auto _ : state) e->LogNow(code++);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogNowInto)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();

// LogNow into the log file without (0) and with (1) a follower process reading it.
void BM_LogNowFollowed(benchmark::State& state) {
  Pin(state);
  LogEngine* e = Opaque(FileEngine());
  if (!e || (state.range(0) != 0 && gFollowerMissing())) {
    state.SkipWithError("no log file engine or follower here");
    return;
  }
  if (state.thread_index() == 0) e->SetEnabled(1);
  uint32_t code = static_cast<uint32_t>(state.thread_index()) << 24;
  for (auto _ : state) e->LogNow(code++);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogNowFollowed)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime()->Setup(StartFollower)->Teardown(StopFollower);

// A timing engine over the processor's time-stamp counter, read with rdtscp,
// whatever the module's engine counts: under Wine that is
// QueryPerformanceCounter, a system call whose cost and jitter are far above
// a write's, so the write's own cost is also measured beside this engine's read.
uint64_t ReadTscWithProcessor(uint32_t* processor) {
  unsigned aux = 0;
  const uint64_t count = __rdtscp(&aux);
  *processor = aux & 0xFFFu;
  return count;
}

QpcTimingEngine* TimeStampCounterEngine() {
  static QpcTimingEngine* engine = [] {
    auto* created = platform::CreateObject<QpcTimingEngine>(
        static_cast<platform::CounterWithProcessorFunction>(ReadTscWithProcessor));
    if (!created || !created->AllocateRecords() || !created->Calibrate(1000.0)) std::abort();
    return created;
  }();
  return engine;
}

// LogNow, with logging off (first argument 0) or on (1), and the time read
// alone, in alternating blocks on one thread, each taken as its least block:
// both meet the same load of the shared machine, and a block that an
// interruption lengthened does not count. The difference is LogNow's own cost
// per call. The log's clock is the module's engine (second argument 0) or
// the engine over the time-stamp counter (1).
void BM_LogNowPairedWithRead(benchmark::State& state) {
  constexpr int kBlock = 256;
  Pin(state);
  LogEngine* e = Opaque(SharedEngine());
  e->SetEnabled(static_cast<uint32_t>(state.range(0)));
  QpcTimingEngine* moduleEngine = gTimingEngine.load();
  QpcTimingEngine* clock = state.range(1) != 0 ? TimeStampCounterEngine() : moduleEngine;
  gTimingEngine.store(clock);
  TimingEngine* engine = clock;
  benchmark::DoNotOptimize(engine);
  TickStopwatch stopwatch;
  uint64_t bestRead = UINT64_MAX, bestLog = UINT64_MAX;
  uint32_t code = 0;
  Time64 t;
  for (auto _ : state) {
    const uint64_t start = TickStopwatch::Ticks();
    for (int k = 0; k < kBlock; ++k) {
      engine->ReadGlobalTimeD(&t);
      benchmark::DoNotOptimize(t);
    }
    const uint64_t read = TickStopwatch::Ticks();
    for (int k = 0; k < kBlock; ++k) e->LogNow(code++);
    const uint64_t logged = TickStopwatch::Ticks();
    bestRead = std::min(bestRead, read - start);
    bestLog = std::min(bestLog, logged - read);
  }
  const double nsPerCount = stopwatch.NsPerTick();
  gTimingEngine.store(moduleEngine);
  const auto perCall = [nsPerCount](uint64_t counts) { return static_cast<double>(counts) * nsPerCount / kBlock; };
  state.counters["read_ns"] = perCall(bestRead);
  state.counters["beyond_read_ns"] = perCall(bestLog) - perCall(bestRead);
  state.SetItemsProcessed(state.iterations() * 2 * kBlock);
}
BENCHMARK(BM_LogNowPairedWithRead)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});

void BM_LogWithDataOn(benchmark::State& state) {
  Pin(state);
  LogEngine* e = Opaque(SharedEngine());
  if (state.thread_index() == 0) e->SetEnabled(1);
  const Time64 t{1, 0};
  uint32_t code = 0;
  for (auto _ : state) e->LogWithData(&t, 7, code++);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogWithDataOn)->Threads(1)->Threads(8)->UseRealTime();

// The rival: the least a shared ring write can be, one fetch_add claim and
// four stores, with no slot ownership (a writer a lap behind can mix its
// words into a newer entry) and no guard against storage being released.
struct RivalRing {
  alignas(64) std::atomic<uint64_t> position{0};
  alignas(64) LogEntry entries[kReadEntries];
};

void BM_RivalClaimOnly(benchmark::State& state) {
  static RivalRing ring;
  Pin(state);
  TimingEngine* engine = gTimingEngine.load();
  benchmark::DoNotOptimize(engine);
  uint32_t code = static_cast<uint32_t>(state.thread_index()) << 24;
  for (auto _ : state) {
    Time64 now;
    engine->ReadGlobalTimeD(&now);
    LogEntry& e = ring.entries[ring.position.fetch_add(1, std::memory_order_acq_rel) % kReadEntries];
    e.timeLo.store(now.lo, std::memory_order_relaxed);
    e.timeHi.store(now.hi, std::memory_order_relaxed);
    e.code.store(code++, std::memory_order_relaxed);
    e.data.store(kNoData, std::memory_order_relaxed);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RivalClaimOnly)->Threads(1)->Threads(8)->UseRealTime();

// The floor a log write is held to: one ring owned by the writing thread
// (reached from a register, not through emulated thread-local storage), the
// same time read as LogNow, four stores and a position. It has none of the
// engine's guarantees: no enabled test, no mark against storage being
// released, no bank a reader can flip.
struct FloorRing {
  std::atomic<uint32_t> position{0};
  LogEntry entries[kReadEntries];

  [[gnu::always_inline]] void Put(uint64_t time, uint32_t code, uint32_t data) {
    const uint32_t at = position.load(std::memory_order_relaxed);
    LogEntry& e = entries[at];
    e.timeLo.store(static_cast<uint32_t>(time), std::memory_order_relaxed);
    e.timeHi.store(static_cast<uint32_t>(time >> 32), std::memory_order_relaxed);
    e.code.store(code, std::memory_order_relaxed);
    e.data.store(data, std::memory_order_relaxed);
    position.store(at + 1 == kReadEntries ? 0 : at + 1, std::memory_order_release);
  }
};

// LogNow (first argument 0) or Log(time) with no clock read (1), logging on,
// beside the floor ring's write of the same (the same time read, or none),
// in alternating blocks on each benchmark thread, each taken as its least
// block: the figures meet the same load of the shared machine. With eight
// threads each reports its own least blocks, averaged over the threads.
void BM_WriteBesideFloorRing(benchmark::State& state) {
  constexpr int kBlock = 256;
  Pin(state);
  LogEngine* e = Opaque(SharedEngine());
  if (state.thread_index() == 0) e->SetEnabled(1);
  const bool stamped = state.range(0) == 0;
  auto floor = std::make_unique<FloorRing>();
  FloorRing* ring = floor.get();
  benchmark::DoNotOptimize(ring);
  const Time64 given{1, 0};
  TickStopwatch stopwatch;
  uint64_t bestFloor = UINT64_MAX, bestLog = UINT64_MAX;
  uint32_t code = static_cast<uint32_t>(state.thread_index()) << 24;
  for (auto _ : state) {
    const uint64_t start = TickStopwatch::Ticks();
    if (stamped) {
      for (int k = 0; k < kBlock; ++k) ring->Put(ReadLogTime(), code++, kNoData);
    } else {
      for (int k = 0; k < kBlock; ++k) ring->Put(ToU64(given), code++, kNoData);
    }
    benchmark::ClobberMemory();
    const uint64_t floored = TickStopwatch::Ticks();
    if (stamped) {
      for (int k = 0; k < kBlock; ++k) e->LogNow(code++);
    } else {
      for (int k = 0; k < kBlock; ++k) e->Log(&given, code++);
    }
    const uint64_t logged = TickStopwatch::Ticks();
    bestFloor = std::min(bestFloor, floored - start);
    bestLog = std::min(bestLog, logged - floored);
  }
  const double nsPerBlock = stopwatch.NsPerTick() / kBlock;
  state.counters["floor_ns"] = benchmark::Counter(static_cast<double>(bestFloor) * nsPerBlock,
                                                  benchmark::Counter::kAvgThreads);
  state.counters["quvane_ns"] = benchmark::Counter(static_cast<double>(bestLog) * nsPerBlock,
                                                   benchmark::Counter::kAvgThreads);
  state.SetItemsProcessed(state.iterations() * 2 * kBlock);
}
BENCHMARK(BM_WriteBesideFloorRing)->Arg(0)->Arg(1)->Threads(1)->Threads(8);

// An engine over processors rings per bank whose rings each hold entries
// full ones of kReadEntries, times interleaved across the rings.
PerCpuLogEngine* FilledEngine(int32_t processors, int32_t full) {
  PerCpuLogEngine* e = PerCpuLogEngine::Create(processors);
  e->Resize(kReadEntries);
  for (int32_t r = 0; r < full; ++r) {
    CpuLog& ring = e->Ring(static_cast<uint32_t>(r));
    for (uint32_t i = 0; i < kReadEntries; ++i) {
      ring.Put(Time64{i * static_cast<uint32_t>(full) + static_cast<uint32_t>(r), 0}, i, kNoData);
    }
  }
  return e;
}

// ns_per_entry: the least iteration's time over the entries it read. An
// iteration is a few tens of microseconds, so most run undisturbed by the
// shared machine, and the least of them is the read's own cost.
class LeastIteration {
 public:
  void Begin() { begin_ = TickStopwatch::Ticks(); }
  void End() { least_ = std::min(least_, TickStopwatch::Ticks() - begin_); }
  void Report(benchmark::State& state, uint32_t count) const {
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["ns_per_entry"] = static_cast<double>(least_) * stopwatch_.NsPerTick() / count;
  }

 private:
  TickStopwatch stopwatch_;
  uint64_t begin_ = 0, least_ = UINT64_MAX;
};

struct ReadArrays {
  std::vector<uint32_t> lo = std::vector<uint32_t>(kReadEntries), hi = lo, codes = lo, data = lo;
};

// 5,000 entries of engine, through ReadMerged.
void ReadMergedOf(benchmark::State& state, PerCpuLogEngine* e) {
  testing::PinTo(0);
  ReadArrays out;
  uint32_t count = 0;
  LeastIteration timing;
  for (auto _ : state) {
    count = kReadEntries;
    timing.Begin();
    e->ReadMerged(&count, out.lo.data(), out.hi.data(), out.codes.data(), out.data.data(), nullptr);
    benchmark::DoNotOptimize(out.codes.data());
    timing.End();
  }
  timing.Report(state, count);
  e->Destroy(1);
}

// Ring counts of the merge by each method.
const std::vector<int64_t> kMergeRingCounts = {1, 2, 3, 4, 5, 6, 7, 8, 12, 16};

// 5,000 entries spread over N full rings of 5,000.
void BM_ReadMerged(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  ReadMergedOf(state, FilledEngine(n, n));
}
BENCHMARK(BM_ReadMerged)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16);

// The same over 1 ... 16 rings merged by the tournament (first argument 0)
// or the linear scan (1) whatever the ring count (one ring is copied
// straight by either): the figures that set the most rings the read scans.
void BM_ReadMergedBy(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(1));
  gMergeScanMost.store(state.range(0) != 0 ? 0xFFFFFFFFu : 1);
  ReadMergedOf(state, FilledEngine(n, n));
  gMergeScanMost.store(kMergeScanMost);
}
BENCHMARK(BM_ReadMergedBy)->ArgsProduct({{0, 1}, kMergeRingCounts});

// 5,000 entries all in ring 0, the other 14 rings of the bank empty.
void BM_ReadMergedRingZero(benchmark::State& state) {
  ReadMergedOf(state, FilledEngine(kRingZeroProcessors, 1));
}
BENCHMARK(BM_ReadMergedRingZero);

// The rival: the linear merge, one pass over the N rings per entry, on the
// same rings (bank 0, read in place without the bank flips).
void LinearMergeOf(benchmark::State& state, PerCpuLogEngine* e) {
  testing::PinTo(0);
  const uint32_t n = e->ProcessorCount();
  std::vector<uint32_t> cursor(n), remaining(n);
  ReadArrays out;
  LeastIteration timing;
  for (auto _ : state) {
    timing.Begin();
    for (uint32_t r = 0; r < n; ++r) {
      const RingState ring = e->Ring(r).State();
      remaining[r] = e->Ring(r).Held();
      cursor[r] = ring.writeIndex != 0 ? ring.writeIndex - 1 : e->Ring(r).capacity.load() - 1;
    }
    for (uint32_t i = kReadEntries; i-- > 0;) {
      uint32_t chosen = n;
      Time64 latest{0, 0};
      for (uint32_t r = 0; r < n; ++r) {
        if (remaining[r] == 0) continue;
        const LogEntry& entry = e->Ring(r).entries.load(std::memory_order_relaxed)[cursor[r]];
        const Time64 time{entry.timeLo.load(std::memory_order_relaxed), entry.timeHi.load(std::memory_order_relaxed)};
        if (chosen == n || TimeLess(latest, time)) {
          chosen = r;
          latest = time;
        }
      }
      const LogEntry& entry = e->Ring(chosen).entries.load(std::memory_order_relaxed)[cursor[chosen]];
      out.lo[i] = latest.lo;
      out.hi[i] = latest.hi;
      out.codes[i] = (entry.code.load(std::memory_order_relaxed) & 0xFFFF00FFu) | (chosen << 8);
      out.data[i] = entry.data.load(std::memory_order_relaxed);
      remaining[chosen] -= 1;
      cursor[chosen] = cursor[chosen] != 0 ? cursor[chosen] - 1 : e->Ring(chosen).capacity.load() - 1;
    }
    benchmark::DoNotOptimize(out.codes.data());
    timing.End();
  }
  timing.Report(state, kReadEntries);
  e->Destroy(1);
}

void BM_LinearMerge(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  LinearMergeOf(state, FilledEngine(n, n));
}
BENCHMARK(BM_LinearMerge)->Arg(16);

void BM_LinearMergeRingZero(benchmark::State& state) {
  LinearMergeOf(state, FilledEngine(kRingZeroProcessors, 1));
}
BENCHMARK(BM_LinearMergeRingZero);

// Resident memory that an engine of 1,000,000-entry rings over every
// processor costs once created and after 5,000 writes: ring storage is pages
// that cost nothing until written.
constexpr uint32_t kLargeLogSize = 1000000;
constexpr uint32_t kLargeLogWrites = 5000;

void BM_ResidentWithLargeRings(benchmark::State& state) {
  Pin(state);
  double grownMb = 0;
  for (auto _ : state) {
    const uint64_t before = ResidentBytes();
    PerCpuLogEngine* e = PerCpuLogEngine::Create();
    if (!e || e->Resize(kLargeLogSize) != kLargeLogSize) {
      state.SkipWithError("no engine of 1,000,000-entry rings");
      break;
    }
    e->SetEnabled(1);
    for (uint32_t i = 0; i < kLargeLogWrites; ++i) e->LogNow(i);
    grownMb = static_cast<double>(ResidentBytes() - before) / 1e6;
    e->Destroy(1);
  }
  state.counters["resident_growth_mb"] = grownMb;
}
BENCHMARK(BM_ResidentWithLargeRings)->Iterations(1);

// Resident memory of the log with 64 writer threads that each write a ring
// size's worth of LogNow into an engine of 1,000,000-entry rings over every
// processor, alone (argument 0) or with a thread merging all the while, so
// that writes land in both banks (1). Taken from before the engine's
// creation, once the writers are started (a thread's own memory is the
// system's: under Wine some 750 KB each), to when every writer is done (the
// writers still alive); the reader's output arrays are touched before. The
// bound: ring 0 and its lanes' pool, (processors + 1) ring sizes per bank,
// and 64 KiB per thread.
constexpr uint32_t kManyWriters = 64;

void BM_ResidentWithManyWriters(benchmark::State& state) {
  const bool reading = state.range(0) != 0;
  std::vector<uint32_t> out(reading ? 4 * kLargeLogSize : 0, 1);
  benchmark::DoNotOptimize(out.data());
  double grownMb = 0;
  uint32_t processors = 0;
  for (auto _ : state) {
    std::atomic<PerCpuLogEngine*> engine{nullptr};
    std::atomic<uint32_t> started{0}, done{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> writers;
    for (uint32_t t = 0; t < kManyWriters; ++t) {
      writers.emplace_back([&, t] {
        started.fetch_add(1);
        PerCpuLogEngine* e = nullptr;
        while (!(e = engine.load())) std::this_thread::yield();
        for (uint32_t i = 0; i < kLargeLogSize; ++i) e->LogNow(t << 24 | (i & 0xFFFFFFu));
        done.fetch_add(1);
        while (!release.load()) std::this_thread::yield();
      });
    }
    while (started.load() != kManyWriters) std::this_thread::yield();
    const uint64_t before = ResidentBytes();
    PerCpuLogEngine* e = PerCpuLogEngine::Create();
    if (!e || e->Resize(kLargeLogSize) != kLargeLogSize) std::abort();
    processors = e->ProcessorCount();
    e->SetEnabled(1);
    engine.store(e);
    while (done.load() != kManyWriters) {
      if (!reading) {
        std::this_thread::yield();
        continue;
      }
      uint32_t count = kLargeLogSize;
      uint32_t* at = out.data();
      e->ReadMerged(&count, at, at + kLargeLogSize, at + 2 * kLargeLogSize, at + 3 * kLargeLogSize, nullptr);
    }
    grownMb = static_cast<double>(ResidentBytes() - before) / 1e6;
    release.store(true);
    for (std::thread& writer : writers) writer.join();
    e->Destroy(1);
  }
  const double boundMb =
      ((processors + 1.0) * 2 * kLargeLogSize * sizeof(LogEntry) + kManyWriters * 65536.0) / 1e6;
  state.counters["resident_growth_mb"] = grownMb;
  state.counters["bound_mb"] = boundMb;
}
BENCHMARK(BM_ResidentWithManyWriters)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// Collects each benchmark's best repetition: least real time per iteration
// (ns), highest item rate. The machine is shared, and the best of several
// repetitions is the figure least disturbed by other load. Resident memory
// takes the most of the repetitions instead.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type == Run::RT_Aggregate) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      if (!run.run_name.threads.empty()) name += "/" + run.run_name.threads;
      Keep(times_, name, RealTimeNs(run), false);
      const auto rate = run.counters.find("items_per_second");
      if (rate != run.counters.end()) Keep(rates_, name, rate->second, true);
      const auto beyond = run.counters.find("beyond_read_ns");
      if (beyond != run.counters.end()) Keep(beyondRead_, name, beyond->second, false);
      const auto grown = run.counters.find("resident_growth_mb");
      if (grown != run.counters.end()) Keep(residentMb_, name, grown->second, true);
      KeepWriteFloorCounters(run, name);
      for (const char* counter : {"memory_ns", "file_ns"}) {
        const auto found = run.counters.find(counter);
        if (found != run.counters.end()) Keep(fileBeside_[counter], name, found->second, false);
      }
      KeepManyWritersBound(run, name);
      const auto perEntry = run.counters.find("ns_per_entry");
      if (perEntry != run.counters.end()) Keep(perEntry_, name, perEntry->second, false);
    }
  }
  // The write beside its floor ring: each figure and ratio, LogNow at one
  // and eight threads, and Log(time) with no clock read.
  void PrintWriteFloorSummary() const {
    std::printf("\nWrites beside a per-thread floor ring (least block of 256, alternating, per thread)\n");
    std::printf("%-44s %10s %10s %10s %10s\n", "figure", "quvane ns", "floor ns", "ratio", "target");
    for (const char* form : {"0", "1"}) {
      for (const char* threads : {"1", "8"}) {
        const std::string name = std::string("BM_WriteBesideFloorRing/") + form + "/threads:" + threads;
        const double quvane = Find(quvaneNs_, name), floor = Find(floorNs_, name);
        const bool stamped = form[0] == '0';
        const std::string what = std::string(stamped ? "LogNow on, " : "Log(time) on, no clock, ") + threads +
                                 (threads[0] == '1' ? " thread" : " threads");
        const double ratio = floor > 0 ? quvane / floor : 0;
        std::printf("%-44s %10.2f %10.2f %10.2f %10s %s\n", what.c_str(), quvane, floor, ratio,
                    stamped ? "<= 1.10" : "", stamped ? (ratio <= 1.10 ? "met" : "MISSED") : "");
      }
    }
    const double one = Find(quvaneNs_, "BM_WriteBesideFloorRing/0/threads:1");
    const double eight = Find(quvaneNs_, "BM_WriteBesideFloorRing/0/threads:8");
    const double scaling = eight > 0 ? 8 * one / eight : 0;
    std::printf("%-44s %10.2f %10s %10s %10s %s\n", "LogNow 8 writers / 1, from per-thread blocks", scaling, "", "",
                ">= 7", scaling >= 7 ? "met" : "MISSED");
  }

  // The log in a file beside the log in memory, and beside a follower.
  void PrintLogFileSummary() const {
    std::printf("\nThe log in a file (rings of %u entries, counter source %s)\n", SharedEngine()->LogSize(),
                platform::CounterSourceName());
    std::printf("%-52s %10s %10s %10s %10s\n", "figure", "memory", "file", "file-mem", "target");
    for (const char* threads : {"1", "8"}) {
      const std::string name = std::string("BM_LogNowFileBesideMemory/threads:") + threads;
      const double memory = Find(Counter("memory_ns"), name), file = Find(Counter("file_ns"), name);
      const std::string what = std::string("LogNow ns, least block, alternating, ") + threads + " writer(s)";
      std::printf("%-52s %10.2f %10.2f %10.2f %10s %s\n", what.c_str(), memory, file, file - memory, "<= 1",
                  file > 0 && file - memory <= 1.0 ? "met" : "MISSED");
    }
    std::printf("%-52s %10s %10s %10s %10s\n", "", "memory", "file", "file/mem", "");
    for (const char* threads : {"1", "8"}) {
      const double memory = Rate(std::string("BM_LogNowInto/0/threads:") + threads);
      const double file = Rate(std::string("BM_LogNowInto/1/threads:") + threads);
      const double ratio = memory > 0 ? file / memory : 0;
      const std::string what = std::string("LogNow rate, M/s, ") + threads + " writer(s)";
      std::printf("%-52s %10.2f %10.2f %10.3f %10s %s\n", what.c_str(), memory / 1e6, file / 1e6, ratio,
                  threads[0] == '8' ? ">= 0.95" : "", threads[0] == '8' ? (ratio >= 0.95 ? "met" : "MISSED") : "");
    }
    std::printf("%-52s %10s %10s %10s\n", "", "alone", "followed", "fol./alone");
    for (const char* threads : {"1", "8"}) {
      const double alone = Rate(std::string("BM_LogNowFollowed/0/threads:") + threads);
      const double followed = Rate(std::string("BM_LogNowFollowed/1/threads:") + threads);
      const std::string what = std::string("LogNow into the file, M/s, ") + threads + " writer(s)";
      std::printf("%-52s %10.2f %10.2f %10.3f\n", what.c_str(), alone / 1e6, followed / 1e6,
                  alone > 0 ? followed / alone : 0);
    }
  }

  // Resident log memory with many writer threads beside its bound.
  void PrintManyWritersSummary() const {
    std::printf("\nResident memory, %u writer threads of 1,000,000 LogNow each, 1,000,000-entry rings\n",
                kManyWriters);
    for (const char* arg : {"0", "1"}) {
      const std::string name = std::string("BM_ResidentWithManyWriters/") + arg;
      const double grown = Find(residentMb_, name), bound = Find(boundMb_, name);
      const std::string what = std::string("resident growth, MB, ") + (arg[0] == '0' ? "writers alone" : "merging all along");
      std::printf("%-44s %10.2f %10s %10.2f %s\n", what.c_str(), grown, "bound", bound,
                  grown <= bound ? "met" : "MISSED");
    }
  }

  void PrintSummary() const {
    const double read = Time("BM_ReadGlobalTimeD/threads:1");
    std::printf("\nSummary (best of the repetitions; a merge's ns/entry from its least iteration; counter source: %s;\n"
                "benchmark thread k on processor k, reads on 0)\n",
                platform::CounterSourceName());
    std::printf("%-44s %10s %10s %10s\n", "figure", "value", "target", "");
    auto line = [](const char* what, double value, const char* target, bool met) {
      std::printf("%-44s %10.2f %10s %10s\n", what, value, target, met ? "met" : "MISSED");
    };
    std::printf("%-44s %10.2f\n", "ReadGlobalTimeD ns", read);
    const double on = Time("BM_LogNowOn/threads:1") - read;
    const double off = Time("BM_LogNowOff") - read;
    // The targets are the write's own cost, beside the read of the engine over
    // the time-stamp counter; beside the module's read (a system call under
    // Wine, whose cost and jitter swamp a write's) the figures are shown too.
    const std::string onTargetText = "<= " + std::to_string(static_cast<int>(kLogNowOnTargetNs));
    const double pairedOn = Find(beyondRead_, "BM_LogNowPairedWithRead/1/1");
    const double pairedOff = Find(beyondRead_, "BM_LogNowPairedWithRead/0/1");
    line("LogNow on - read, paired, TSC clock, ns", pairedOn, onTargetText.c_str(), pairedOn <= kLogNowOnTargetNs);
    line("LogNow off - read, paired, TSC clock, ns", pairedOff, "<= 1", pairedOff <= 1.0);
    std::printf("%-44s %10.2f\n", "LogNow on - read, paired, module's clock, ns",
                Find(beyondRead_, "BM_LogNowPairedWithRead/1/0"));
    std::printf("%-44s %10.2f\n", "LogNow off - read, paired, module's clock, ns",
                Find(beyondRead_, "BM_LogNowPairedWithRead/0/0"));
    std::printf("%-44s %10.2f\n", "LogNow on - time read, separate runs, ns", on);
    std::printf("%-44s %10.2f\n", "LogNow off - time read, separate runs, ns", off);
    const double oneRate = Rate("BM_LogNowOn/threads:1"), eightRate = Rate("BM_LogNowOn/threads:8");
    std::printf("%-44s %10.2f\n", "LogNow 1 writer, M/s", oneRate / 1e6);
    std::printf("%-44s %10.2f\n", "LogNow 8 writers aggregate, M/s", eightRate / 1e6);
    line("LogNow 8 writers / 1 writer", eightRate / oneRate, ">= 6", eightRate / oneRate >= 6.0);
    const double rivalOne = Rate("BM_RivalClaimOnly/threads:1"), rivalEight = Rate("BM_RivalClaimOnly/threads:8");
    std::printf("%-44s %10.2f\n", "rival (claim only) - time read, ns", Time("BM_RivalClaimOnly/threads:1") - read);
    std::printf("%-44s %10.2f\n", "rival (claim only) 8 writers / 1 writer", rivalEight / rivalOne);
    std::printf("%-44s %10.2f\n", "LogNow / rival, 1 writer (time per write)",
                Time("BM_LogNowOn/threads:1") / Time("BM_RivalClaimOnly/threads:1"));
    const double readRatio = Rate("BM_ReadGlobalTimeD/threads:8") / Rate("BM_ReadGlobalTimeD/threads:1");
    std::printf("%-44s %10.2f\n", "(time read alone: 8 threads / 1 thread)", readRatio);
    const double oneData = Rate("BM_LogWithDataOn/threads:1"), eightData = Rate("BM_LogWithDataOn/threads:8");
    std::printf("%-44s %10.2f\n", "LogWithData 1 writer, ns", Time("BM_LogWithDataOn/threads:1"));
    std::printf("%-44s %10.2f\n", "LogWithData 8 writers / 1 (no clock read)", eightData / oneData);
    for (int n : {1, 2, 4, 8, 16}) {
      std::printf("ReadMerged 5000 of %2d full rings: %8.2f ns/entry\n", n, PerEntry("BM_ReadMerged/" + std::to_string(n)));
    }
    std::printf("%-44s %10s %10s %10s\n", "ReadMerged 5000 over N full rings, ns/entry", "tournament", "scan",
                "scan/tour.");
    int64_t scanWinsUpTo = 1;  // the most rings up to which the scan is at least as fast at every count
    bool scanWins = true;
    for (int64_t n : kMergeRingCounts) {
      const auto by = [this, n](int method) {
        char name[48];
        std::snprintf(name, sizeof name, "BM_ReadMergedBy/%d/%lld", method, static_cast<long long>(n));
        return PerEntry(name);
      };
      const double tournament = by(0), scan = by(1);
      std::printf("  %2lld rings%34s %10.2f %10.2f %10.2f\n", static_cast<long long>(n), "", tournament, scan,
                  scan / tournament);
      if (n < 2) continue;
      scanWins = scanWins && scan <= tournament;
      if (scanWins) scanWinsUpTo = n;
    }
    std::printf("%-44s %10lld %10u\n", "rings the scan wins up to; the read scans up to", static_cast<long long>(scanWinsUpTo),
                kMergeScanMost);
    const double one = PerEntry("BM_ReadMerged/1");
    const double ringZero = PerEntry("BM_ReadMergedRingZero"), spread = PerEntry("BM_ReadMerged/16");
    line("ReadMerged 5000 of 1 ring, ns/entry", one, "<= 3", one <= 3.0);
    line("ReadMerged 5000 in ring 0 of 15, ns/entry", ringZero, "<= 3", ringZero <= 3.0);
    line("ReadMerged 5000 over 16 rings, ns/entry", spread, "<= 8", spread <= 8.0);
    std::printf("%-44s %10.2f\n", "linear merge, ring 0 of 15, ns/entry", PerEntry("BM_LinearMergeRingZero"));
    std::printf("%-44s %10.2f\n", "linear merge, 16 rings, ns/entry", PerEntry("BM_LinearMerge/16"));
    std::printf("%-44s %10.2f\n", "ReadMerged / linear, ring 0 of 15", ringZero / PerEntry("BM_LinearMergeRingZero"));
    std::printf("%-44s %10.2f\n", "ReadMerged / linear, 16 rings", spread / PerEntry("BM_LinearMerge/16"));
    const double writtenMb = kLargeLogWrites * sizeof(LogEntry) / 1e6;
    const double grownMb = Find(residentMb_, "BM_ResidentWithLargeRings");
    std::printf("%-44s %10.2f\n", "entries written into 1,000,000-entry rings, MB", writtenMb);
    line("resident growth with those rings, MB", grownMb, "<= +64", grownMb <= writtenMb + 64.0);
  }

 private:
  static void Keep(std::map<std::string, double>& m, const std::string& name, double value, bool highest) {
    const auto it = m.find(name);
    if (it == m.end() || (highest ? value > it->second : value < it->second)) m[name] = value;
  }
  static double Find(const std::map<std::string, double>& m, const std::string& name) {
    const auto it = m.find(name);
    return it == m.end() ? 0.0 : it->second;
  }
  void KeepWriteFloorCounters(const Run& run, const std::string& name) {
    const auto floor = run.counters.find("floor_ns"), quvane = run.counters.find("quvane_ns");
    if (floor == run.counters.end() || quvane == run.counters.end()) return;
    Keep(floorNs_, name, floor->second, false);
    Keep(quvaneNs_, name, quvane->second, false);
  }
  void KeepManyWritersBound(const Run& run, const std::string& name) {
    const auto bound = run.counters.find("bound_mb");
    if (bound != run.counters.end()) Keep(boundMb_, name, bound->second, true);
  }
  std::map<std::string, double> boundMb_;
  std::map<std::string, std::map<std::string, double>> fileBeside_;
  const std::map<std::string, double>& Counter(const std::string& counter) const {
    static const std::map<std::string, double> none;
    const auto it = fileBeside_.find(counter);
    return it == fileBeside_.end() ? none : it->second;
  }
  std::map<std::string, double> floorNs_, quvaneNs_;
  double Time(const std::string& name) const { return Find(times_, name); }
  double Rate(const std::string& name) const { return Find(rates_, name); }
  double PerEntry(const std::string& name) const { return Find(perEntry_, name); }
  std::map<std::string, double> times_, rates_, perEntry_, beyondRead_, residentMb_;
};

}  // namespace
}  // namespace quvane

int main(int argc, char** argv) {
  // Five repetitions unless the command line says otherwise, interleaved at
  // random so that the figures subtracted from each other (a write and the
  // time read) meet the same load of a shared machine; the summary takes the best.
  if (!InitializeWithDefaults(argc, argv, {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true"})) {
    return 1;
  }
  if (quvane::iTSCEvent_Initialize_C() != 0 || !(quvane::SharedEngine() = quvane::PerCpuLogEngine::Create())) {
    std::fprintf(stderr, "engine start-up failed\n");
    return 1;
  }
  quvane::FileEngine() = quvane::CreateFileEngine(quvane::SharedEngine()->LogSize());
  quvane::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  reporter.PrintWriteFloorSummary();
  reporter.PrintManyWritersSummary();
  reporter.PrintLogFileSummary();
  benchmark::Shutdown();
  quvane::SharedEngine()->Destroy(1);
  if (quvane::FileEngine()) {
    quvane::FileEngine()->Destroy(1);
    std::remove(quvane::FileEnginePath().c_str());
  }
  quvane::gTimingEngine.exchange(nullptr)->Destroy(1);
  return 0;
}
