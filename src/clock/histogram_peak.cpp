#include "clock/qpc_timing_engine.h"
#include "platform/allocation.h"

namespace quvane {

namespace {
constexpr uint32_t kHistogramBins = 10000;
}

// The most frequent bin of the samples, each rounded half up to a multiple of
// binWidth, as a multiple of binWidth; 0 when no sample counted or the peak
// lies in the first or the last usable bin. On equal counts the bin that
// reached the count first stays the peak.
uint32_t QpcTimingEngine::FindHistogramPeak(const uint32_t* samples, uint32_t count, uint32_t binWidth,
                                            uint32_t maxBins) {
  auto* bins = static_cast<uint32_t*>(platform::AllocateZeroed(sizeof(uint32_t) * kHistogramBins));
  if (!bins) return 0;
  const uint32_t limit = maxBins < kHistogramBins ? maxBins : kHistogramBins;
  uint32_t peak = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // A width of 0 puts every sample into bin 0 (the division would give no number).
    const uint64_t bin =
        binWidth ? static_cast<uint64_t>(static_cast<double>(samples[i]) / binWidth + 0.5) : 0;
    if (bin >= limit) continue;
    // Incremented apart from the comparison: bin is often peak itself.
    ++bins[bin];
    if (bins[bin] > bins[peak]) peak = static_cast<uint32_t>(bin);
  }
  platform::Release(bins);
  if (peak == 0 || peak >= limit - 1) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<double>(peak) * binWidth + 0.5));
}

}  // namespace quvane
