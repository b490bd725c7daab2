// Wake-up error samples: their summary and a histogram shared by several series.
#ifndef QUVANE_PROBE_HISTOGRAM_H
#define QUVANE_PROBE_HISTOGRAM_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct LatencySeries {
  std::string name;
  std::vector<int64_t> errorsNs;  // wake time minus target time, one per period
};

struct LatencySummary {
  size_t count = 0;
  int64_t minNs = 0;
  double meanNs = 0;
  int64_t p50Ns = 0;
  int64_t p99Ns = 0;
  int64_t maxNs = 0;
};

// Nearest-rank percentiles; all zero for no samples.
LatencySummary Summarize(const std::vector<int64_t>& samples);

// Bins of equal width from firstNs; the last bin also takes everything above
// it, the first everything below it.
struct BinLayout {
  int64_t firstNs = 0;
  int64_t widthNs = 1000;
  size_t bins = 1;

  int64_t LowerNs(size_t bin) const { return firstNs + static_cast<int64_t>(bin) * widthNs; }
  size_t BinOf(int64_t valueNs) const;
};

// Covers every series from its minimum to its 99th percentile, in bins of
// widthNs when it is given, else in at most maxBins + 1 bins of a round width
// (1, 2 or 5 times a power of ten, at least 1 us).
BinLayout ChooseBins(const std::vector<LatencySeries>& series, size_t maxBins, int64_t widthNs = 0);
std::vector<uint64_t> CountBins(const BinLayout& layout, const std::vector<int64_t>& samples);

// Summary lines, one per series, and a histogram with a column per series of
// histogram, each column's bars scaled to its own largest bin.
void PrintLatencyReport(FILE* out, const std::vector<LatencySeries>& series, const std::vector<LatencySeries>& histogram,
                        const BinLayout& layout);

// The histogram as plain columns, as cyclictest's --histfile writes it: '#'
// lines naming the columns, a line per bin (its lower edge in us, then each
// column's count), and '#' lines with each column's total, min, mean and max.
std::string RenderHistogramColumns(const std::vector<LatencySeries>& columns, const BinLayout& layout);

#endif
