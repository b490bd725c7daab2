// Many readers against one thread that changes the rate and the offset.
//
// The counter hands each read the next value of a shared count and tells the
// reading thread which value it got. The changer keeps a generation, odd
// while it recalibrates, and cycles through rates of whole nanoseconds per
// count. Between two reads of one thread that both lie inside one even
// generation the factors are those of that generation, so the second read
// must be the first plus the rate times the counts between them: a read that
// combined the base of one set with the factors of another shows here. The
// offsets are whole multiples of 2^32, so a global read must match the local
// time to the count in its low word.
#include <chrono>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/pin_thread.h"
#include "test_engine.h"

namespace quvane::testing {
namespace {

std::atomic<uint64_t> gSharedCount{1000000};
thread_local uint64_t tLastCount = 0;

uint64_t ReadSharedCount() {
  tLastCount = gSharedCount.fetch_add(3, std::memory_order_relaxed);
  return tLastCount;
}

constexpr double kRatesMHz[] = {10.0, 1000.0, 250.0};
constexpr uint64_t kNsPerCount[] = {100, 1, 4};

// Each phase lasts long enough for the readers to read several times in it.
void SpinFor(std::chrono::microseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
  }
}

struct ReaderReport {
  uint64_t checkedPairs = 0;
  uint64_t checkedGlobals = 0;
  uint64_t failures = 0;
  uint64_t firstBadCount = 0, firstBadExpected = 0, firstBadGot = 0;
};

TEST(ClockConcurrency, ReadersNeverMixConversionSets) {
  constexpr int kReaders = 8;
  constexpr int kRecalibrations = 3000;
  ASSERT_EQ(InitializeTimingEngine(ReadSharedCount, 10000000), 0);
  QpcTimingEngine* engine = gTimingEngine.load();
  std::atomic<uint32_t> rateGeneration{0};
  std::atomic<bool> done{false};
  const uint32_t offsetGenerationBefore = gOffsetGeneration.load();
  uint32_t offsetChanges = 0;

  std::vector<ReaderReport> reports(kReaders);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      TimingEngine* e = engine;
      ReaderReport& report = reports[r];
      uint32_t lastGeneration = 1;  // odd: no earlier read to compare with
      uint64_t lastCount = 0, lastNs = 0;
      for (uint64_t i = 0; !done.load(std::memory_order_relaxed); ++i) {
        const uint32_t before = rateGeneration.load(std::memory_order_acquire);
        Time64 out;
        const bool global = i % 4 == 3;
        const uint64_t t = global ? e->ReadGlobalTimeC(&out) : e->ReadLocalTimeC(&out);
        const uint64_t count = tLastCount;
        const uint32_t after = rateGeneration.load(std::memory_order_acquire);
        const bool stable = before == after && (before & 1u) == 0;
        if (stable && before == lastGeneration) {
          // Exact, hence never backwards: the rate is positive.
          const uint64_t expected = lastNs + (count - lastCount) * kNsPerCount[(before / 2) % 3];
          const bool good = global ? static_cast<uint32_t>(t) == static_cast<uint32_t>(expected)
                                   : t == expected;
          ++(global ? report.checkedGlobals : report.checkedPairs);
          if (!good && report.failures++ == 0) {
            report.firstBadCount = count;
            report.firstBadExpected = expected;
            report.firstBadGot = t;
          }
        }
        // A global read starts no comparison: its local part is not known whole.
        if (!global) {
          lastGeneration = stable ? before : 1;
          lastCount = count;
          lastNs = t;
        }
      }
    });
  }

  std::thread changer([&] {
    const Time64 up = MakeTime64(0, 1), down = MakeTime64(0, 0xFFFFFFFFu);
    for (int k = 1; k <= kRecalibrations; ++k) {
      rateGeneration.fetch_add(1, std::memory_order_acq_rel);
      engine->Recalibrate(kRatesMHz[k % 3]);
      rateGeneration.fetch_add(1, std::memory_order_release);
      for (int j = 0; j < 3; ++j, ++offsetChanges) {
        engine->SetGlobalOffset(j % 2 ? &down : &up);
        SpinFor(std::chrono::microseconds(5));
      }
    }
    done.store(true, std::memory_order_relaxed);
  });

  changer.join();
  for (std::thread& t : readers) t.join();
  gTimingEngine.exchange(nullptr)->Destroy(1);

  uint64_t pairs = 0, globals = 0;
  for (int r = 0; r < kReaders; ++r) {
    const ReaderReport& report = reports[r];
    EXPECT_EQ(report.failures, 0u) << "reader " << r << ": count " << report.firstBadCount << " read "
                                   << report.firstBadGot << ", expected " << report.firstBadExpected;
    pairs += report.checkedPairs;
    globals += report.checkedGlobals;
  }
  EXPECT_GT(pairs, 0u);
  EXPECT_GT(globals, 0u);
  EXPECT_EQ(gOffsetGeneration.load() - offsetGenerationBefore, offsetChanges);
}

// Raises latest to t; the value it held before.
uint64_t RaiseTo(std::atomic<uint64_t>& latest, uint64_t t) {
  uint64_t seen = latest.load(std::memory_order_acquire);
  while (seen < t && !latest.compare_exchange_weak(seen, t, std::memory_order_acq_rel)) {
  }
  return seen;
}

// Readers on the platform's counter beside a thread that changes the rate
// (by factors of two either way) and the offset 20,000 times each: no local
// read is earlier than the thread's own previous read, nor than any read
// that another thread had returned before this one began.
// Both forms of the engine: the module's, reading the counter inline, and
// one reading it through the platform's function.
class ClockConcurrencyOnCounter : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const int64_t frequency = platform::PerformanceFrequency();
    ASSERT_EQ(GetParam() ? InitializeTimingEngine(platform::ChooseCounterRead(), frequency)
                         : InitializeTimingEngine(platform::PerformanceCounterWithProcessorReader(), frequency),
              0);
  }
  void TearDown() override {
    if (QpcTimingEngine* e = gTimingEngine.exchange(nullptr)) e->Destroy(1);
  }
};
INSTANTIATE_TEST_SUITE_P(InlineAndFunction, ClockConcurrencyOnCounter, ::testing::Bool());

TEST_P(ClockConcurrencyOnCounter, NoReadStepsBackAcrossRecalibrationsAndOffsetChanges) {
  constexpr int kReaders = 8;
  constexpr int kChanges = 20000;
  QpcTimingEngine* engine = gTimingEngine.load();
  const double baseMHz = engine->GetCounterFrequencyHz() / 1000000.0;
  std::atomic<uint64_t> latest{0};
  std::atomic<bool> done{false};
  std::atomic<uint64_t> ownBackward{0}, crossBackward{0}, reads{0};
  std::atomic<int> reading{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      TimingEngine* e = engine;
      uint64_t last = 0, n = 0, own = 0, cross = 0;
      bool counted = false;
      while (!done.load(std::memory_order_relaxed)) {
        if (!counted && n > 0) counted = (reading.fetch_add(1), true);
        const uint64_t before = latest.load(std::memory_order_acquire);
        Time64 out;
        const uint64_t t = e->ReadLocalTimeC(&out);
        own += t < last;
        cross += t < before;
        last = t;
        if (++n % 8 == 0) e->ReadGlobalTimeC(&out);
        RaiseTo(latest, t);
      }
      ownBackward.fetch_add(own);
      crossBackward.fetch_add(cross);
      reads.fetch_add(n);
    });
  }
  // The changes begin once every reader reads, or a fast build could make
  // them all before any reader ran.
  while (reading.load() < kReaders) std::this_thread::yield();
  const double rates[] = {baseMHz * 0.5, baseMHz * 2.0, baseMHz};
  for (int k = 0; k < kChanges; ++k) {
    engine->Recalibrate(rates[k % 3]);
    const Time64 delta = MakeTime64(k % 2 ? 0xFFFFFC18u : 1000u, k % 2 ? 0xFFFFFFFFu : 0u);  // -1000 / +1000
    engine->SetGlobalOffset(&delta);
  }
  done.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(ownBackward.load(), 0u) << "of " << reads.load() << " reads";
  EXPECT_EQ(crossBackward.load(), 0u) << "of " << reads.load() << " reads";
  EXPECT_GT(reads.load(), 0u);
}

// Eight threads on two processors, each moving itself to the other one
// every few reads, so reads are preempted and moved between their counter
// read and the store of their line (a restartable sequence starts over, a
// compare-and-swap finds the line moved): when they are done, the last time
// read is the latest time any of them returned.
TEST_P(ClockConcurrencyOnCounter, LastTimeReadIsTheLatestWhileReadsArePreemptedAndMoved) {
  constexpr int kThreads = 8;
  constexpr int kReads = 200000;
  const int processors[2] = {0, platform::ProcessorCount() > 1 ? 1 : 0};
  QpcTimingEngine* engine = gTimingEngine.load();
  std::atomic<uint64_t> latest{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      TimingEngine* e = engine;
      uint64_t own = 0;
      for (int n = 0; n < kReads; ++n) {
        if (n % 64 == 0) PinTo(processors[(i + n / 64) % 2]);
        Time64 out;
        const uint64_t t = e->ReadLocalTimeC(&out);
        if (t > own) own = t;
      }
      RaiseTo(latest, own);
    });
  }
  for (std::thread& t : threads) t.join();
  Time64 last;
  engine->GetLastLocalTime(&last);
  EXPECT_EQ(ToU64(last), latest.load());
}

// A thread's global read right after its own SetGlobalOffset uses the new
// offset, while other threads read and take the change themselves. The
// offsets are multiples of 2^40, far above the local times of the test.
TEST(ClockConcurrency, OwnOffsetChangeReachesTheNextGlobalRead) {
  constexpr int kReaders = 7;
  constexpr uint32_t kChanges = 20000;
  ASSERT_EQ(InitializeTimingEngine(ReadSharedCount, 1000000000), 0);
  QpcTimingEngine* engine = gTimingEngine.load();
  std::atomic<bool> done{false};
  std::atomic<int> started{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      Time64 out;
      started.fetch_add(1);
      while (!done.load(std::memory_order_relaxed)) r % 2 ? engine->ReadGlobalTimeD(&out) : engine->ReadRawCount(&out);
    });
  }
  while (started.load() < kReaders) std::this_thread::yield();
  const Time64 step = MakeTime64(0, 1u << 8);  // 2^40
  uint32_t stale = 0, firstStale = 0;
  for (uint32_t k = 1; k <= kChanges; ++k) {
    engine->SetGlobalOffset(&step);
    Time64 out;
    const uint64_t t = engine->ReadGlobalTimeC(&out);
    if ((t >> 40) != k && stale++ == 0) firstStale = k;
  }
  done.store(true);
  for (std::thread& t : readers) t.join();
  gTimingEngine.exchange(nullptr)->Destroy(1);
  EXPECT_EQ(stale, 0u) << "first at change " << firstStale;
}

// A generation handed out with a global time never counts an offset change
// that the time does not hold: otherwise a wait given the pair would miss
// that change. Each change adds 2^40 and the changer reads after it (a change
// is based on the offset in use), so a time's high bits count the changes it
// holds.
TEST(ClockConcurrency, AGenerationNeverCountsAChangeItsTimeMissed) {
  constexpr int kReaders = 6;
  constexpr uint32_t kChanges = 20000;
  ASSERT_EQ(InitializeTimingEngine(ReadSharedCount, 1000000000), 0);
  QpcTimingEngine* engine = gTimingEngine.load();
  const uint32_t first = gOffsetGeneration.load();
  std::atomic<bool> done{false};
  std::atomic<int> started{0};
  std::atomic<uint64_t> ahead{0}, pairs{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      started.fetch_add(1);
      uint64_t mine = 0, n = 0;
      while (!done.load(std::memory_order_relaxed)) {
        Time64 out;
        uint32_t generation = 0;
        const uint64_t t = engine->ReadGlobalTimeAndGeneration(&out, &generation);
        if (generation - first > (t >> 40)) ++mine;
        ++n;
      }
      ahead.fetch_add(mine);
      pairs.fetch_add(n);
    });
  }
  while (started.load() < kReaders) std::this_thread::yield();
  const Time64 step = MakeTime64(0, 1u << 8);  // 2^40
  for (uint32_t k = 0; k < kChanges; ++k) {
    Time64 out;
    engine->SetGlobalOffset(&step);
    engine->ReadGlobalTimeC(&out);
  }
  done.store(true);
  for (std::thread& t : readers) t.join();
  gTimingEngine.exchange(nullptr)->Destroy(1);
  EXPECT_GT(pairs.load(), 0u);
  EXPECT_EQ(ahead.load(), 0u) << "of " << pairs.load() << " pairs";
}

}  // namespace
}  // namespace quvane::testing
