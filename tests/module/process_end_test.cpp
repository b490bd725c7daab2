// platform::ProcessEnding, asked from a library's ELF destructor: false for an
// unload by dlclose, true for the end of the process, wherever each is called
// from. Each case runs in a forked child, which the destructor ends.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/posix/process_end.h"
#include "support/forked_child.h"

namespace quvane::testing {
namespace {

bool gExpected = false;
void* gProbe = nullptr;

void AnswerAndEnd() { _exit(platform::ProcessEnding() == gExpected ? 0 : 1); }
void CloseProbe() { dlclose(gProbe); }

struct Case {
  const char* name;
  void (*end)();  // unloads the probe or ends the process
  bool processEnding;
};

void Exit() { exit(0); }
// A dlclose made by an exit handler is an unload all the same.
void UnloadInAnExitHandler() {
  atexit(CloseProbe);
  exit(0);
}

TEST(ProcessEnd, TellsAnUnloadFromTheEndOfTheProcess) {
  const Case cases[] = {
      {"dlclose", CloseProbe, false},
      {"exit", Exit, true},
      {"dlclose in an exit handler", UnloadInAnExitHandler, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunInForkedChild([&] {
                gExpected = c.processEnding;
                gProbe = dlopen(QUVANE_DESTRUCTOR_PROBE, RTLD_NOW | RTLD_LOCAL);
                auto* setHook = gProbe ? reinterpret_cast<void (*)(void (*)())>(dlsym(gProbe, "SetDestructorHook")) : nullptr;
                if (!setHook) return 3;
                setHook(AnswerAndEnd);
                c.end();
                return 2;  // the destructor did not run
              }),
              0)
        << c.name;
  }
}

// Outside both calls (a stack the search does not recognise) counts as the
// end of the process: a leak at an unload is safe, freeing under a thread is not.
TEST(ProcessEnd, NeitherCallOnTheStackCountsAsTheEnd) { EXPECT_TRUE(platform::ProcessEnding()); }

}  // namespace
}  // namespace quvane::testing
