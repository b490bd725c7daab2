// Start-up never throws into the loader: with a configuration file named, each
// allocation that start-up makes through operator new is refused in turn with
// std::bad_alloc (today it makes none, so the first attach simply succeeds);
// every attach returns, succeeding or failing with its step's line and leaving
// no engine behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "clock/engine_registers.h"
#include "module/module_engines.h"
#include "module/module_frame.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// -1: no refusal armed; n: the n-th operator new from now throws.
std::atomic<int> gThrowAfter{-1};

}  // namespace

// The replacement pair allocates with malloc and releases with free; GCC takes
// the free in a replaced delete for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t bytes) {
  if (gThrowAfter.load(std::memory_order_relaxed) >= 0 && gThrowAfter.fetch_sub(1) == 0) throw std::bad_alloc();
  if (void* p = std::malloc(bytes ? bytes : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace quvane {
namespace {

TEST(AttachThrow, EveryThrowingAllocationOfStartUpEndsInTheFailurePath) {
  const std::string path = ::testing::TempDir() + "quvane-attach-throw-config.ini";
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("[SystemSettings]\nTimingEngineLogSize=64\n", file);
  std::fclose(file);
  setenv("ZX_RT_INI", path.c_str(), 1);

  int refused = 0;
  for (int n = 0;; ++n) {
    ::testing::internal::CaptureStdout();
#if defined(__SANITIZE_ADDRESS__)
    // What a step that threw leaves allocated is its own affair, not the frame's.
    __lsan_disable();
#endif
    gThrowAfter.store(n);
    const int result = ModuleEntry(kProcessAttach);
    const bool threw = gThrowAfter.exchange(-1) < 0;
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    const std::string output = ::testing::internal::GetCapturedStdout();
    if (result == 0) {
      EXPECT_TRUE(output == "Log engine initialization FAILED!\n" || output == "iTSCEvent_Initialize_C FAILED!\n")
          << n << ": " << output;
      EXPECT_EQ(gTimingEngine.load(), nullptr) << n;
      EXPECT_EQ(gLogEngine.load(), nullptr) << n;
    }
    ModuleEntry(kProcessDetach);
    if (!threw) break;
    ++refused;
  }
  unsetenv("ZX_RT_INI");
  std::remove(path.c_str());
  RecordProperty("refusedAllocations", refused);
}

}  // namespace
}  // namespace quvane
