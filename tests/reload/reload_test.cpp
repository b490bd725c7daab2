// The library unloaded and loaded again many times, as a host that reloads
// its modules does: each cycle must give back what the previous load took.
#include <gtest/gtest.h>

#include <cstdio>

#include "quvane_module.h"
#include "support/resident_memory.h"

namespace {

// Each cycle builds and destroys both engines and uses them once, so a leak
// in any of that, or in the runtime linked into the library, adds up.
bool Cycle(QuvaneModule& m) {
  if (!m.Load(QUVANE_DEFAULT_LIBRARY)) return false;
  const bool engines = m.getEngine() != nullptr && m.getLogEngine() != nullptr;
  m.Unload();
  return engines;
}

TEST(Reload, TwoHundredCyclesKeepResidentMemoryFlat) {
  constexpr int kWarmUp = 20;
  constexpr int kCycles = 200;
  // A leak of one exception pool a cycle (about 70 KB) would add 12 MB here.
  constexpr uint64_t kAllowedGrowth = 2u << 20;
  QuvaneModule m;
  for (int i = 0; i < kWarmUp; ++i) ASSERT_TRUE(Cycle(m)) << m.error;
  const uint64_t before = ResidentBytes();
  ASSERT_GT(before, 0u);
  for (int i = kWarmUp; i < kCycles; ++i) ASSERT_TRUE(Cycle(m)) << "cycle " << i << ": " << m.error;
  const uint64_t after = ResidentBytes();
  std::printf("resident after %d cycles: %llu KB, after %d: %llu KB\n", kWarmUp,
              static_cast<unsigned long long>(before >> 10), kCycles, static_cast<unsigned long long>(after >> 10));
  EXPECT_LE(after, before + kAllowedGrowth);
}

}  // namespace
