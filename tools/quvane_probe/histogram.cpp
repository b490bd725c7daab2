/*
 * Reduces wake-up errors to summaries and bin counts and renders both as text. ChooseBins derives
 * one layout from several series, CountBins applies it to each, and the renderers label their rows
 * from that same layout, so a bin index means the same range in every column. Values stay in
 * nanoseconds until Us converts them for output.
 */
#include "histogram.h"

#include <algorithm>
#include <string>

LatencySummary Summarize(const std::vector<int64_t>& samples) {
  LatencySummary s;
  if (samples.empty()) return s;
  // Sorting a copy leaves the caller's samples in the order of their periods.
  std::vector<int64_t> sorted(samples);
  std::sort(sorted.begin(), sorted.end());
  const auto rank = [&](double p) {
    // The added 0.999999 rounds up to a rank counted from 1. Ten samples at 0.99 give 10.899999,
    // so rank 10, the largest; at 0.50 they give 5.999999, so rank 5.
    size_t r = static_cast<size_t>(p * static_cast<double>(sorted.size()) + 0.999999);
    return sorted[std::clamp<size_t>(r, 1, sorted.size()) - 1];
  };
  double sum = 0;
  for (int64_t v : sorted) sum += static_cast<double>(v);
  s.count = sorted.size();
  s.minNs = sorted.front();
  s.maxNs = sorted.back();
  s.meanNs = sum / static_cast<double>(sorted.size());
  s.p50Ns = rank(0.50);
  s.p99Ns = rank(0.99);
  return s;
}

size_t BinLayout::BinOf(int64_t valueNs) const {
  // Without this test a value far enough below firstNs would give a negative quotient, which turns
  // into a huge size_t and lands in the last bin.
  if (valueNs < firstNs) return 0;
  return std::min<size_t>(static_cast<size_t>((valueNs - firstNs) / widthNs), bins - 1);
}

namespace {

// Division truncates towards zero, so negative values are shifted first: -1500 with step 1000
// becomes -2499 / 1000 * 1000 = -2000, not -1000.
int64_t FloorTo(int64_t v, int64_t step) { return (v >= 0 ? v : v - step + 1) / step * step; }

// Tries 1000, 2000, 5000, 10000 and so on, and returns the first that is large enough: 2632 gives
// 5000.
int64_t RoundWidth(int64_t atLeast) {
  for (int64_t decade = 1000;; decade *= 10) {
    for (int64_t m : {1, 2, 5}) {
      if (m * decade >= atLeast) return m * decade;
    }
  }
}

}  // namespace

BinLayout ChooseBins(const std::vector<LatencySeries>& series, size_t maxBins, int64_t widthNs) {
  bool any = false;
  int64_t lo = 0, hi = 0;
  for (const LatencySeries& s : series) {
    if (s.errorsNs.empty()) continue;
    const LatencySummary summary = Summarize(s.errorsNs);
    lo = any ? std::min(lo, summary.minNs) : summary.minNs;
    // The range ends at the largest p99, not the maximum, so a few very late wake-ups do not widen
    // the bins for the rest; they fall in the last bin.
    hi = any ? std::max(hi, summary.p99Ns) : summary.p99Ns;
    any = true;
  }
  BinLayout layout;
  // Without samples the default layout stands: one bin, so CountBins still has a bin to return.
  if (!any) return layout;
  const int64_t bins = static_cast<int64_t>(std::max<size_t>(maxBins, 2)) - 1;  // one more for what lies above
  // With maxBins 20, lo 0 and hi 50000, bins is 19 and the width must be at least 50019 / 19 =
  // 2632, which rounds to 5000.
  layout.widthNs = widthNs > 0 ? widthNs : RoundWidth((hi - lo + bins) / bins);
  layout.firstNs = FloorTo(lo, layout.widthNs);
  // The quotient is the index of the bin that holds hi; one more makes it a count, and another
  // adds the bin for what lies above. In the example above, 10 + 2 = 12.
  layout.bins = static_cast<size_t>((hi - layout.firstNs) / layout.widthNs) + 2;
  return layout;
}

std::vector<uint64_t> CountBins(const BinLayout& layout, const std::vector<int64_t>& samples) {
  std::vector<uint64_t> counts(layout.bins, 0);
  for (int64_t v : samples) ++counts[layout.BinOf(v)];
  return counts;
}

namespace {

double Us(double ns) { return ns / 1000.0; }

std::string Bar(uint64_t count, uint64_t maxCount, int width) {
  if (count == 0 || maxCount == 0) return "";
  // A bin with samples gets at least one mark: 1 against a largest of 1000 at width 26 scales to
  // 0.026 and would otherwise look empty.
  const int n = std::max(1, static_cast<int>(static_cast<double>(count) * width / static_cast<double>(maxCount)));
  return std::string(static_cast<size_t>(n), '#');
}

}  // namespace

void PrintLatencyReport(FILE* out, const std::vector<LatencySeries>& series, const std::vector<LatencySeries>& histogram,
                        const BinLayout& layout) {
  std::fprintf(out, "wake-up error in us                  periods       min      mean       p50       p99       max\n");
  for (const LatencySeries& s : series) {
    const LatencySummary m = Summarize(s.errorsNs);
    if (m.count == 0) {
      std::fprintf(out, "  %-34s %9s no samples: the run stopped before this loop measured a period\n", s.name.c_str(),
                   "0");
      continue;
    }
    std::fprintf(out, "  %-34s %9zu %9.1f %9.1f %9.1f %9.1f %9.1f\n", s.name.c_str(), m.count, Us(m.minNs),
                 Us(m.meanNs), Us(m.p50Ns), Us(m.p99Ns), Us(m.maxNs));
  }
  std::vector<std::vector<uint64_t>> counts;
  std::vector<uint64_t> maxCounts;
  for (const LatencySeries& s : histogram) {
    counts.push_back(CountBins(layout, s.errorsNs));
    // Needs a layout of at least one bin, as max_element of an empty range cannot be dereferenced.
    maxCounts.push_back(*std::max_element(counts.back().begin(), counts.back().end()));
  }
  constexpr int kBarWidth = 26;
  std::fprintf(out, "\nhistogram (bins of %.0f us; each column's bars to its own largest bin)\n",
               Us(static_cast<double>(layout.widthNs)));
  std::fprintf(out, "  %-19s", "error from us");
  // The 8 extra columns are the space and the seven-digit count printed after each bar.
  for (const LatencySeries& s : histogram) std::fprintf(out, " | %-*.*s", kBarWidth + 8, kBarWidth + 8, s.name.c_str());
  std::fprintf(out, "\n");
  for (size_t b = 0; b < layout.bins; ++b) {
    const bool last = b + 1 == layout.bins;
    std::fprintf(out, "  %9.0f%-10s", Us(static_cast<double>(layout.LowerNs(b))), last ? " and up" : "");
    for (size_t c = 0; c < counts.size(); ++c) {
      std::fprintf(out, " | %-*s %7llu", kBarWidth, Bar(counts[c][b], maxCounts[c], kBarWidth).c_str(),
                   static_cast<unsigned long long>(counts[c][b]));
    }
    std::fprintf(out, "\n");
  }
}

std::string RenderHistogramColumns(const std::vector<LatencySeries>& columns, const BinLayout& layout) {
  char line[320];
  std::snprintf(line, sizeof line,
                "# wake-up error histogram: bins of %.3f us; each line a bin's lower edge in us, then its counts\n"
                "# (the first bin also holds everything below it, the last everything above)\n# columns:",
                Us(static_cast<double>(layout.widthNs)));
  std::string text = line;
  for (size_t c = 0; c < columns.size(); ++c) {
    text += c ? " | " : " ";
    text += columns[c].name;
  }
  text += '\n';
  std::vector<std::vector<uint64_t>> counts;
  for (const LatencySeries& s : columns) counts.push_back(CountBins(layout, s.errorsNs));
  for (size_t b = 0; b < layout.bins; ++b) {
    std::snprintf(line, sizeof line, "%9.3f", Us(static_cast<double>(layout.LowerNs(b))));
    text += line;
    for (const std::vector<uint64_t>& c : counts) {
      text += ' ';
      text += std::to_string(c[b]);
    }
    text += '\n';
  }
  const char* labels[] = {"# Total:", "# Min Latencies (us):", "# Avg Latencies (us):", "# Max Latencies (us):"};
  for (int row = 0; row < 4; ++row) {
    text += labels[row];
    for (const LatencySeries& s : columns) {
      const LatencySummary m = Summarize(s.errorsNs);
      const double figures[] = {static_cast<double>(m.count), Us(static_cast<double>(m.minNs)), Us(m.meanNs),
                                Us(static_cast<double>(m.maxNs))};
      std::snprintf(line, sizeof line, row == 0 ? " %.0f" : " %.3f", figures[row]);
      // A series without samples shows its total of 0 but "-" for the times, so that no zero is
      // taken for a measured latency.
      text += m.count || row == 0 ? line : " -";
    }
    text += '\n';
  }
  return text;
}
