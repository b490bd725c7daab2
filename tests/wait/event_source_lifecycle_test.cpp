// The library loaded with its event source switched on by the configuration
// file: start at load, stop at unload, process exit with waits in flight, and
// the child of a fork. Each scenario runs in a child process watched with a
// time-out, so a hang fails the test instead of stalling the suite.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/profile_test_files.h"
#include "support/forked_child.h"
#include "quvane_module.h"

namespace {

using std::chrono::steady_clock;

constexpr int kWatchSeconds = 30;

// Runs scenario in a child watched for kWatchSeconds: its exit code, or one
// of RunInForkedChild's codes for a child that hung or died.
int RunWatched(const std::function<int()>& scenario) {
  return quvane::testing::RunInForkedChild(scenario, std::chrono::seconds(kWatchSeconds));
}

int IsEventMode(TimingEngine* engine) {
  auto slot = reinterpret_cast<int (*)(void*)>((*reinterpret_cast<void***>(engine))[45]);
  return slot(engine);
}

double MicrosSince(steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(steady_clock::now() - start).count();
}

class EventSourceLifecycle : public ::testing::Test {
 protected:
  // Loads the library configured by the file at iniPath.
  static bool Load(QuvaneModule& m, const std::string& iniPath) {
    setenv("ZX_RT_INI", iniPath.c_str(), 1);
    return m.Load(QUVANE_DEFAULT_LIBRARY);
  }
  static std::string Contents(const char* value) {
    return value ? std::string("[SystemSettings]\nTimingEngineEventSource=") + value + "\n" : "[SystemSettings]\n";
  }
};

TEST_F(EventSourceLifecycle, KeySelectsTheModeAtLoad) {
  struct Case {
    const char* value;
    int eventMode;
  } cases[] = {{nullptr, 0}, {"0", 0}, {"1", 1}, {"abc", 0}};
  for (const Case& c : cases) {
    quvane::testing::ProfileFile ini("quvane-lifecycle.ini", Contents(c.value));
    EXPECT_EQ(RunWatched([&] {
                QuvaneModule m;
                if (!Load(m, ini.Path())) return 10;
                return IsEventMode(m.getEngine()) == c.eventMode ? 0 : 11;
              }),
              0)
        << (c.value ? c.value : "(absent)");
  }
}

// Waits from 8 threads in event mode, then an unload that must not hang, and
// a second load that starts a new source.
TEST_F(EventSourceLifecycle, WaitsWakeAndUnloadStopsTheSource) {
  quvane::testing::ProfileFile ini("quvane-lifecycle.ini", Contents("1"));
  EXPECT_EQ(RunWatched([&] {
              for (int round = 0; round < 2; ++round) {
                QuvaneModule m;
                if (!Load(m, ini.Path())) return 10;
                std::atomic<int> early{0};
                std::vector<std::thread> threads;
                for (int t = 0; t < 8; ++t) {
                  threads.emplace_back([&] {
                    for (int i = 0; i < 50; ++i) {
                      const auto start = steady_clock::now();
                      m.waitMicroSeconds(500);
                      if (MicrosSince(start) < 490) early.fetch_add(1);
                    }
                  });
                }
                for (std::thread& t : threads) t.join();
                if (early.load() != 0) return 12;
                m.Unload();
              }
              return 0;
            }),
            0);
}

// A node that a client keeps across an unload, whose stop then runs out of
// time, given back through the engine of the next load: it goes to no list
// of the new source, so the next unload finds all of that source's nodes back
// at once (with the old node among them it waited out the drain's limit, a
// second).
TEST_F(EventSourceLifecycle, ANodeKeptAcrossAReloadStaysOutOfTheNewSource) {
  quvane::testing::ProfileFile ini("quvane-lifecycle.ini", Contents("1"));
  EXPECT_EQ(RunWatched([&] {
              EventNode* kept = nullptr;
              {
                QuvaneModule m;
                if (!Load(m, ini.Path())) return 10;
                void* event = m.createEvent(0, 0);
                Time64 now;
                m.getEngine()->ReadLocalTimeC(&now);
                const Time64 far{now.lo, now.hi + 10};
                if (m.eventWaitCallback(event, &far, nullptr, nullptr, 0, &kept) != 0) return 11;
                m.closeHandle(event);
                m.Unload();
              }
              QuvaneModule m;
              if (!Load(m, ini.Path())) return 12;
              m.getEngine()->ReleaseEventNode(kept);
              const auto unloading = steady_clock::now();
              m.Unload();
              return MicrosSince(unloading) < 900000 ? 0 : 13;
            }),
            0);
}

// exit() while threads block on events that queued nodes will signal: the
// process ends. (The threads do nothing after their wait ends: a time read
// racing the engine's destruction at exit is the module frame's affair.)
TEST_F(EventSourceLifecycle, ProcessExitsWithNodesQueuedAndWaitersBlocked) {
  quvane::testing::ProfileFile ini("quvane-lifecycle.ini", Contents("1"));
  EXPECT_EQ(RunWatched([&] {
              // Never unloaded by the test: the library's own unload hook runs at
              // exit, and its memory stays mapped for the leak check.
              static QuvaneModule& m = *new QuvaneModule;
              if (!Load(m, ini.Path())) return 10;
              std::atomic<int> queued{0};
              for (int t = 0; t < 4; ++t) {
                std::thread([&queued] {
                  void* event = m.createEvent(0, 0);
                  Time64 now;
                  auto read = reinterpret_cast<Time64* (*)(void*, Time64*)>((*reinterpret_cast<void***>(m.getEngine()))[4]);
                  read(m.getEngine(), &now);
                  const Time64 far{now.lo, now.hi + 10};
                  if (m.eventWaitCallback(event, &far, nullptr, nullptr, 0, nullptr) == 0) queued.fetch_add(1);
                  m.eventWait(event, 0xFFFFFFFFu);
                  for (;;) pause();
                }).detach();
              }
              while (queued.load() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
              exit(0);
            }),
            0);
}

// The child of a fork has no source thread: it sleeps instead, and its waits
// still last their time.
TEST_F(EventSourceLifecycle, ForkChildFallsBackToSleepMode) {
  quvane::testing::ProfileFile ini("quvane-lifecycle.ini", Contents("1"));
  EXPECT_EQ(RunWatched([&] {
              QuvaneModule m;
              if (!Load(m, ini.Path())) return 10;
              m.waitMicroSeconds(1000);
              const int child = RunWatched([&] {
                if (IsEventMode(m.getEngine()) != 0) return 20;
                const auto start = steady_clock::now();
                m.waitMicroSeconds(2000);
                return MicrosSince(start) >= 1900 ? 0 : 21;
              });
              if (child != 0) return child;
              return IsEventMode(m.getEngine()) == 1 ? 0 : 13;
            }),
            0);
}

}  // namespace
