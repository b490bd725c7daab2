// The servo's configuration and thread: a source that cannot be used gives
// one line and no servo; a client's offset adds to the servo's; with the
// system clock the servo locks and tracks it (loose bounds: a real clock).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/timex.h>
#endif

#include "../config/profile_test_files.h"
#include "clock/global_time_source.h"
#include "clock/servo_status_words.h"
#include "platform/platform.h"
#include "platform/reference_clock.h"
#include "test_engine.h"

namespace quvane::testing {
namespace {

constexpr uint64_t kSecond = 1000000000;

class GlobalTimeSourceTest : public EngineTest {
 protected:
  void TearDown() override {
    StopGlobalTimeServo(false);
    EngineTest::TearDown();
  }
  // Starts the servo from a file with these lines under [SystemSettings];
  // the line it printed.
  uint64_t GlobalAt(uint64_t count) { return ReadAt(count, &TimingEngine::ReadGlobalTimeC); }
  std::string StartWith(const std::string& lines, bool* started) {
    ProfileFile file("quvane-global-time.ini", "[SystemSettings]\n" + lines);
    char line[400];
    *started = StartConfiguredGlobalTimeServo(file.Path().c_str(), line, sizeof line);
    return line;
  }
};

bool KernelTaiOffsetSet() {
#if defined(_WIN32)
  return false;
#else
  timex tx{};
  return adjtimex(&tx) >= 0 && tx.tai != 0;
#endif
}

TEST_F(GlobalTimeSourceTest, ConfigurationErrorsGiveOneLineAndNoServo) {
  ASSERT_NE(StartEngine(1000000000), nullptr);
  struct Case {
    std::string lines;
    const char* says;
  };
  std::vector<Case> cases = {
      {"TimingEngineGlobalTimeSource=gps\n", "names no source"},
      {"TimingEngineGlobalTimeSource=realtime\nTimingEngineGlobalTimeSlewPpm=0\n", "outside 1..100000"},
#if defined(_WIN32)
      {"TimingEngineGlobalTimeSource=tai\n", "not available on this system"},
      {"TimingEngineGlobalTimeSource=/dev/ptp0\n", "not available on this system"},
#else
      {"TimingEngineGlobalTimeSource=/dev/ptp-quvane-none\n", "cannot be opened as a PTP hardware clock"},
      {"TimingEngineGlobalTimeSource=/dev/null\n", "cannot be opened as a PTP hardware clock"},
#endif
  };
  if (!KernelTaiOffsetSet()) {
#if !defined(_WIN32)
    cases.push_back({"TimingEngineGlobalTimeSource=tai\n", "TAI offset is 0"});
#endif
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    bool started = true;
    const std::string line = StartWith(c.lines, &started);
    EXPECT_FALSE(started);
    EXPECT_FALSE(GlobalTimeServoRunning());
    EXPECT_NE(line.find(c.says), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
  }
  bool started = true;
  EXPECT_EQ(StartWith("TimingEngineLogSize=100\n", &started), "");
  EXPECT_FALSE(started);
  EXPECT_EQ(StartWith("TimingEngineGlobalTimeSource=\n", &started), "");
  EXPECT_FALSE(started);
}

// A client's delta adds to the servo's offset and stays through the
// servo's later segments.
TEST_F(GlobalTimeSourceTest, ClientOffsetAddsToTheServos) {
  ASSERT_NE(StartEngine(1000000000), nullptr);
  const uint64_t servoOffset = 5 * kSecond;
  OffsetSegment segment{servoOffset, {}};
  engine_->SteerGlobalOffset(segment, true);
  EXPECT_EQ(GlobalAt(1000), 1000 + servoOffset);
  AddOffset(777);
  EXPECT_EQ(GlobalAt(2000), 2000 + servoOffset + 777);
  AddOffset(23);  // each delta counts, also before a read
  AddOffset(100);
  EXPECT_EQ(GlobalAt(3000), 3000 + servoOffset + 900);
  segment.offset = servoOffset + 50;
  engine_->SteerGlobalOffset(segment, false);
  EXPECT_EQ(GlobalAt(4000), 4000 + servoOffset + 50 + 900);
  Time64 local = FromU64(4000 + servoOffset + 50 + 900), back;
  engine_->GlobalToLocal(&back, &local);
  EXPECT_EQ(ToU64(back), 4000u);
}

// The slots' conversions follow a steered segment's rate both ways.
TEST_F(GlobalTimeSourceTest, ConversionsFollowTheRate) {
  ASSERT_NE(StartEngine(1000000000), nullptr);
  // 500 ppm from local time 10 s on, 0 before.
  const OffsetSegment segment{kSecond, {10 * kSecond, 0, static_cast<int64_t>(500e-6 * 18446744073709551616.0)}};
  engine_->SteerGlobalOffset(segment, true);
  for (const uint64_t local : {5 * kSecond, 10 * kSecond, 3600 * kSecond}) {
    const uint64_t expected = local + kSecond + (local > 10 * kSecond ? (local - 10 * kSecond) / 2000 : 0);
    const Time64 in = FromU64(local);
    Time64 global, back;
    engine_->LocalToGlobal(&global, &in);
    EXPECT_NEAR(static_cast<double>(ToU64(global)), static_cast<double>(expected), 1.0);
    EXPECT_EQ(GlobalAt(local), ToU64(global));
    engine_->GlobalToLocal(&back, &global);
    EXPECT_EQ(ToU64(back), local);
  }
}

uint64_t GlobalNow() {
  Time64 t;
  return gTimingEngine.load()->ReadGlobalTimeC(&t);
}

// The servo's thread on the system clock: it locks within a few seconds and
// global time then agrees with the clock to well under a millisecond.
TEST_F(GlobalTimeSourceTest, TracksTheSystemClock) {
  ASSERT_NE(StartEngine(platform::PerformanceFrequency(), platform::PerformanceCounterReader()), nullptr);
  bool started = false;
  EXPECT_EQ(StartWith("TimingEngineGlobalTimeSource=realtime\n", &started), "");
  ASSERT_TRUE(started);
  ServoStatus status;
  uint32_t words[kServoStatusWords] = {};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    engine_->CopyState(words, 0);
  } while ((!DecodeServoStatus(words, &status) || !status.locked || std::fabs(status.slewPpm) > 0.5) &&
           std::chrono::steady_clock::now() < deadline);
  EXPECT_TRUE(status.locked);
  platform::ReferenceOpen why;
  platform::ReferenceClock clock = platform::OpenReferenceClock("realtime", &why);
  ASSERT_NE(clock, nullptr);
  int64_t worst = 0;
  for (int i = 0; i < 20; ++i) {
    ReferenceSample sample{};
    ASSERT_TRUE(TakeReferenceSample(GlobalNow, [clock](int64_t* ns) { return platform::ReadReferenceClock(clock, ns); },
                                    &sample));
    worst = std::max<int64_t>(worst, std::llabs(sample.referenceNs - static_cast<int64_t>(sample.localNs)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  platform::CloseReferenceClock(clock);
  EXPECT_LT(worst, 1000000) << "global time against the system clock, ns";
  EXPECT_TRUE(StopGlobalTimeServo(false));
  EXPECT_FALSE(GlobalTimeServoRunning());
}

}  // namespace
}  // namespace quvane::testing
