// The process around the library: each scenario is a program of its own,
// run side by side in several copies and watched with a time-out.
#include <gtest/gtest.h>

#include <string>

#include "child_runs.h"

namespace {

// Each run exits with 0 within a few seconds (a loose bound: the runs share a
// busy machine, and a hang lasts until the time-out).
void ExpectAllExitedCleanly(const std::vector<ChildRun>& runs) {
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_TRUE(runs[i].exitedInTime && !runs[i].crashed && runs[i].exitCode == 0 && runs[i].seconds.count() < 15)
        << "run " << i << ": " << runs[i].Describe();
  }
}

// A way for the scenario program to have the library: which build of it runs,
// and on POSIX the library preloaded into it or not.
struct LoadWay {
  const char* name;
  const char* program;
  const char* preload;
};

#if defined(_WIN32)
constexpr LoadWay kLoadWays[] = {
    {"LoadLibrary", QUVANE_EXIT_SCENARIO, nullptr},
    {"import library", QUVANE_EXIT_SCENARIO_LINKED, nullptr},
};
#else
constexpr LoadWay kLoadWays[] = {
    {"dlopen", QUVANE_EXIT_SCENARIO, nullptr},
    {"linked", QUVANE_EXIT_SCENARIO_LINKED, nullptr},
    {"preloaded", QUVANE_EXIT_SCENARIO, QUVANE_LIBRARY_FILE},
    {"dlopen'ed by a library's constructor", QUVANE_EXIT_SCENARIO_OPENER, nullptr},
};
#endif

// The end of the process, by exit (ExitProcess on Windows) or by returning
// from main, while 8 threads wait, read time and write the log, each way the
// program can have the library.
void ExpectProcessEndsCleanlyEachWay() {
  for (const LoadWay& way : kLoadWays) {
    for (const char* how : {"exit", "return"}) {
      SCOPED_TRACE(std::string(way.name) + ", " + how);
      ExpectAllExitedCleanly(RunSideBySide(way.program, how, 20, std::chrono::seconds(60), way.preload));
    }
  }
}

// The end of the process neither crashes (a thread reaching a freed engine)
// nor hangs (a detach waiting for a write that a thread ended by the system
// left marked in progress), however the program came to have the library.
// (Loaded at start-up, the library's own exit handlers run after the
// loader's finaliser, not before it.)
TEST(Lifecycle, ProcessEndsWithEightThreadsInsideTheLibrary) { ExpectProcessEndsCleanlyEachWay(); }

// The same with the library's event source on: the waiting threads block in
// event mode, and the end of the process leaves the source's thread as it is.
TEST(LifecycleEventSource, ProcessEndsWithEightThreadsInsideTheLibrary) {
  const EventSourceOnForChildren source;
  if (!source.On()) GTEST_SKIP() << "no configuration file of the test's own can turn the event source on here";
  ExpectProcessEndsCleanlyEachWay();
}

// The library unloaded while its event source's thread runs a client's
// callback that outlives the stop's wait for the thread: the unload neither
// unmaps the library's code under the thread nor frees what it reads (the
// thread keeps the library until it is out of it), and the library is gone
// from the process once the thread is done.
TEST(LifecycleEventSource, UnloadDuringACallbackThatOutlivesTheStop) {
  const EventSourceOnForChildren source;
  if (!source.On()) GTEST_SKIP() << "no configuration file of the test's own can turn the event source on here";
  ExpectAllExitedCleanly(RunSideBySide(QUVANE_UNLOAD_SCENARIO, "slow-callback", 6, std::chrono::seconds(60)));
}

// Loads each unloaded at once: every unload is prompt, and none leaves the
// source's thread to begin in an unloaded library (on Windows it cannot begin
// before the loader lock is free, which the unload takes first).
TEST(LifecycleEventSource, UnloadRightAfterLoad) {
  const EventSourceOnForChildren source;
  if (!source.On()) GTEST_SKIP() << "no configuration file of the test's own can turn the event source on here";
  ExpectAllExitedCleanly(RunSideBySide(QUVANE_UNLOAD_SCENARIO, "at-once", 4, std::chrono::seconds(60)));
}

// The global time servo's thread as well: left as it is at the end of the
// process, joined at an unload, also one right after the load.
constexpr const char* kGlobalTimeOn = "TimingEngineGlobalTimeSource=realtime\n";

TEST(LifecycleGlobalTime, ProcessEndsWithEightThreadsInsideTheLibrary) {
  const EventSourceOnForChildren source(kGlobalTimeOn);
  if (!source.On()) GTEST_SKIP() << "no configuration file of the test's own can turn the servo on here";
  ExpectProcessEndsCleanlyEachWay();
}

TEST(LifecycleGlobalTime, UnloadRightAfterLoad) {
  const EventSourceOnForChildren source(kGlobalTimeOn);
  if (!source.On()) GTEST_SKIP() << "no configuration file of the test's own can turn the servo on here";
  ExpectAllExitedCleanly(RunSideBySide(QUVANE_UNLOAD_SCENARIO, "at-once", 4, std::chrono::seconds(60)));
}

}  // namespace
