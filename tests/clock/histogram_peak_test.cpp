/*
 * Feeds small sample lists to the engine's histogram peak search and checks the value of the
 * fullest bin, including ties, bin limits and a failed allocation.
 */
#include <vector>

#include "platform/allocation.h"
#include "test_engine.h"

namespace quvane::testing {
namespace {

class HistogramPeakTest : public EngineTest {
 protected:
  // A fatal failure here makes gtest skip the test body, so Peak never runs without an engine.
  void SetUp() override { ASSERT_NE(StartEngine(1000000000), nullptr); }
  uint32_t Peak(const std::vector<uint32_t>& samples, uint32_t binWidth, uint32_t maxBins) {
    return engine_->FindHistogramPeak(samples.data(), static_cast<uint32_t>(samples.size()), binWidth, maxBins);
  }
};

// Parentheses pick the count-and-value constructor; braces would mean a list of two elements.
std::vector<uint32_t> Repeat(uint32_t sample, int times) { return std::vector<uint32_t>(times, sample); }

TEST_F(HistogramPeakTest, Cases) {
  struct Case {
    const char* what;
    std::vector<uint32_t> samples;
    // The peak is the bin's index times binWidth, not a count: 15 at width 10 rounds to bin 2,
    // giving 20. A result of 0 means bin 0 or no usable peak.
    uint32_t binWidth, maxBins, peak;
  } cases[] = {
      {"plain peak", {10, 10, 20}, 10, 100, 10},
      {"peak in the last usable bin", {10, 10, 20}, 10, 2, 0},
      {"no samples", {}, 10, 100, 0},
      {"the bin that reached the count first stays", {20, 10, 20, 10}, 10, 100, 20},
      {"samples into the peak bin itself, then overtaken", {10, 10, 20, 20, 20}, 10, 100, 20},
      {"peak in bin 0", {4}, 10, 100, 0},
      {"width 0 puts everything in bin 0", {10, 10, 20}, 0, 100, 0},
      {"samples round half up to a bin", {15, 15, 14}, 10, 100, 20},
      {"samples at or past the limit are ignored", {500, 500, 500, 30}, 10, 50, 30},
      {"the limit is 10000 bins", {99980, 99980, 3}, 10, 50000, 99980},
      {"bin 9999 is the last usable bin", {99990, 99990, 30}, 10, 50000, 0},
      {"bin 10000 does not exist", {100000, 100000, 30}, 10, 0xFFFFFFFF, 30},
      {"maxBins 0 counts nothing", {10, 10}, 10, 0, 0},
      {"product past 2^31", Repeat(3000000000u, 3), 1000000, 10000, 3000000000u},
  };
  for (const Case& c : cases) EXPECT_EQ(Peak(c.samples, c.binWidth, c.maxBins), c.peak) << c.what;
}

// The same samples must give 10 once allocation works again, so the 0 comes from the failure
// alone.
TEST_F(HistogramPeakTest, ZeroWhenTheBinsCannotBeAllocated) {
  platform::FailAllocationAfter(0);
  EXPECT_EQ(Peak({10, 10, 20}, 10, 100), 0u);
  platform::FailAllocationAfter(-1);
  EXPECT_EQ(Peak({10, 10, 20}, 10, 100), 10u);
}

}  // namespace
}  // namespace quvane::testing
