// The global time servo against a simulated reference, run on a counter the
// test moves: each scenario of the table steers an engine while 8 threads
// read its global time, and checks that no read went back, that global time
// never moved against the reference faster than the slew bound (apart from
// the reference's own steps and the servo's forward steps), when the servo
// was locked, and the error after settling.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "clock/global_time_servo.h"
#include "test_engine.h"

namespace quvane::testing {
namespace {

constexpr uint64_t kSecond = 1000000000;
constexpr uint64_t kInterval = 100000000;  // between samples, as the servo's thread takes them
constexpr int kSubsteps = 10;              // counter moves per interval, so readers see every part
constexpr int64_t kEpoch = 1766000000 * static_cast<int64_t>(kSecond);
constexpr int kReaders = 8;

struct ReferenceStep {
  uint64_t atNs;  // local time
  int64_t byNs;
};

struct Scenario {
  const char* name;
  double driftPpm;
  std::vector<ReferenceStep> steps;
  uint64_t runNs;
  uint64_t settledFromNs;     // error checked from here on
  uint32_t servoSteps;        // forward steps expected, the first lock's included
  uint64_t silentFromNs = 0;  // the reference cannot be read in [from, to)
  uint64_t silentToNs = 0;
  uint64_t wildFromNs = 0;  // the reference gives nonsense in [from, to)
  uint64_t wildToNs = 0;
};

// The reference without its steps, and with them.
int64_t SmoothReference(const Scenario& s, uint64_t local) {
  return kEpoch + static_cast<int64_t>(local) + static_cast<int64_t>(std::llround(s.driftPpm * 1e-6 * local));
}
int64_t Reference(const Scenario& s, uint64_t local) {
  int64_t r = SmoothReference(s, local);
  for (const ReferenceStep& step : s.steps) {
    if (local >= step.atNs) r += step.byNs;
  }
  return r;
}

class GlobalTimeServoTest : public EngineTest {
 protected:
  uint64_t GlobalAt(uint64_t count) { return ReadAt(count, &TimingEngine::ReadGlobalTimeC); }
};

struct Outcome {
  uint64_t backwardReads = 0;
  double worstSlewPpm = 0;
  std::vector<uint64_t> settledErrors;
  bool lockedWhileSilent = false;
  bool lockedWhileWild = false;
  bool lockedAtEnd = false;
  uint32_t steps = 0;
};

TEST_F(GlobalTimeServoTest, ScenariosAgainstASimulatedReference) {
  const int64_t s = static_cast<int64_t>(kSecond);
  const Scenario scenarios[] = {
      {"drift +100 ppm", 100, {}, 60 * kSecond, 20 * kSecond, 1},
      {"drift -100 ppm", -100, {}, 60 * kSecond, 20 * kSecond, 1},
      {"step +10 us", 30, {{30 * kSecond, 10000}}, 60 * kSecond, 40 * kSecond, 1},
      {"step -10 us", 30, {{30 * kSecond, -10000}}, 60 * kSecond, 40 * kSecond, 1},
      {"step +10 ms", -30, {{30 * kSecond, 10000000}}, 90 * kSecond, 70 * kSecond, 1},
      {"step -10 ms", -30, {{30 * kSecond, -10000000}}, 90 * kSecond, 70 * kSecond, 1},
      {"step +2 s", 50, {{30 * kSecond, 2 * s}}, 60 * kSecond, 40 * kSecond, 2},
      {"step -2 s", 50, {{30 * kSecond, -2 * s}}, 4100 * kSecond, 4060 * kSecond, 1},
      {"leap second inserted", 10, {{30 * kSecond, -s}}, 2100 * kSecond, 2060 * kSecond, 1},
      {"leap second deleted", 10, {{30 * kSecond, s}}, 2100 * kSecond, 2060 * kSecond, 1},
      {"reference stops answering", 80, {}, 60 * kSecond, 20 * kSecond, 1, 30 * kSecond, 35 * kSecond},
      {"reference jumps wildly", -80, {}, 60 * kSecond, 20 * kSecond, 1, 0, 0, 30 * kSecond, 31 * kSecond},
  };
  for (const Scenario& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    ASSERT_NE(StartEngine(1000000000), nullptr);
    GlobalTimeServo servo(ServoSettings{});
    Outcome out;
    std::atomic<bool> done{false};
    std::atomic<uint64_t> backward{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
      readers.emplace_back([this, &done, &backward] {
        uint64_t last = 0;
        while (!done.load(std::memory_order_relaxed)) {
          Time64 t;
          const uint64_t g = engine_->ReadGlobalTimeC(&t);
          if (g < last) backward.fetch_add(1, std::memory_order_relaxed);
          last = std::max(last, g);
        }
      });
    }
    uint64_t lastStepFree = 0;  // local time of the last interval without a step
    int64_t lastDifference = 0;
    bool haveDifference = false;
    for (uint64_t local = kInterval; local <= sc.runNs; local += kInterval) {
      for (int k = 1; k <= kSubsteps; ++k) gTestCount.store(local - kInterval + kInterval * k / kSubsteps);
      ServoDecision d;
      if (local >= sc.silentFromNs && local < sc.silentToNs) {
        d = servo.Unreadable(local);
        out.lockedWhileSilent |= servo.Status().locked;
      } else if (local >= sc.wildFromNs && local < sc.wildToNs) {
        const int64_t nonsense = Reference(sc, local) + static_cast<int64_t>((local / kInterval) % 7) * 3 * s;
        d = servo.Update(ReferenceSample{local, nonsense, 0});
        if (local >= sc.wildFromNs + 2 * kInterval) out.lockedWhileWild |= servo.Status().locked;
      } else {
        d = servo.Update(ReferenceSample{local, Reference(sc, local), 0});
      }
      if (d.publish) engine_->SteerGlobalOffset(d.segment, d.step);
      const uint64_t global = GlobalAt(local);
      // Global time against the reference without its steps: moves only by
      // the slew, except across a reference step or a forward step.
      const int64_t difference = static_cast<int64_t>(global - static_cast<uint64_t>(SmoothReference(sc, local)));
      bool stepped = d.step;
      for (const ReferenceStep& step : sc.steps) stepped |= step.atNs > local - kInterval && step.atNs <= local;
      if (haveDifference && !stepped && local - lastStepFree == kInterval) {
        const double ppm = std::fabs(static_cast<double>(difference - lastDifference)) / kInterval * 1e6;
        out.worstSlewPpm = std::max(out.worstSlewPpm, ppm);
      }
      haveDifference = true;
      lastDifference = difference;
      lastStepFree = local;
      if (local >= sc.settledFromNs) {
        const int64_t error = Reference(sc, local) - static_cast<int64_t>(global);
        out.settledErrors.push_back(static_cast<uint64_t>(std::llabs(error)));
      }
    }
    done.store(true);
    for (std::thread& t : readers) t.join();
    out.backwardReads = backward.load();
    out.lockedAtEnd = servo.Status().locked;
    out.steps = servo.Status().steps;

    EXPECT_EQ(out.backwardReads, 0u);
    // The slew bound, and the reference's own rate when nothing corrects.
    EXPECT_LE(out.worstSlewPpm, 500.0 + 1.0);
    EXPECT_FALSE(out.lockedWhileSilent);
    EXPECT_FALSE(out.lockedWhileWild);
    EXPECT_TRUE(out.lockedAtEnd);
    EXPECT_EQ(out.steps, sc.servoSteps);
    std::sort(out.settledErrors.begin(), out.settledErrors.end());
    ASSERT_FALSE(out.settledErrors.empty());
    EXPECT_LE(out.settledErrors[out.settledErrors.size() * 99 / 100], 1000u) << "p99 of the error after settling";
    StopEngine();
  }
}

}  // namespace
}  // namespace quvane::testing
