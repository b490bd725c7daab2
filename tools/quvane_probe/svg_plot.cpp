#include "svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // XML 1.0 allows no control characters but tab, newline and return.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += c;
    }
  }
  return out;
}

namespace {

constexpr double kWidth = 900, kHeight = 460;
constexpr double kLeft = 70, kRight = 20, kTop = 50, kBottom = 70;
constexpr const char* kColours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728"};

std::string Format(const char* format, double a, double b = 0, double c = 0, double d = 0) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, format, a, b, c, d);
  return buffer;
}

}  // namespace

std::string RenderLatencySvg(const std::vector<LatencySeries>& series, const BinLayout& layout,
                             const std::string& title) {
  std::vector<std::vector<uint64_t>> counts;
  uint64_t maxCount = 1;
  for (const LatencySeries& s : series) {
    counts.push_back(CountBins(layout, s.errorsNs));
    for (uint64_t c : counts.back()) maxCount = std::max(maxCount, c);
  }
  const double plotW = kWidth - kLeft - kRight, plotH = kHeight - kTop - kBottom;
  const double decades = std::max(1.0, std::ceil(std::log10(static_cast<double>(maxCount))));
  const auto y = [&](double count) { return kTop + plotH - plotH * std::log10(count) / decades; };
  const double binW = plotW / static_cast<double>(layout.bins);
  const double barW = binW * 0.8 / static_cast<double>(std::max<size_t>(series.size(), 1));

  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += Format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
                "font-family=\"sans-serif\" font-size=\"12\">\n",
                kWidth, kHeight, kWidth, kHeight);
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += Format("<text x=\"%.1f\" y=\"24\" text-anchor=\"middle\" font-size=\"15\">", kWidth / 2) + XmlEscape(title) +
         "</text>\n";
  // Count axis: one grid line per decade.
  for (int d = 0; d <= static_cast<int>(decades); ++d) {
    const double gy = y(std::pow(10.0, d));
    svg += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", kLeft, gy,
                  kLeft + plotW, gy);
    svg += Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%.0f</text>\n", kLeft - 6, gy + 4,
                  std::pow(10.0, d));
  }
  for (size_t s = 0; s < counts.size(); ++s) {
    const char* colour = kColours[s % (sizeof kColours / sizeof kColours[0])];
    for (size_t b = 0; b < layout.bins; ++b) {
      if (counts[s][b] == 0) continue;
      const double x = kLeft + binW * (static_cast<double>(b) + 0.1) + barW * static_cast<double>(s);
      const double top = y(static_cast<double>(counts[s][b]));
      // A bin holding a single period still shows as a sliver.
      const double h = std::max(1.5, kTop + plotH - top);
      svg += Format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" ", x, kTop + plotH - h, barW, h) +
             "fill=\"" + colour + "\"><title>" + XmlEscape(series[s].name) +
             Format(": %.0f periods</title></rect>\n", static_cast<double>(counts[s][b]));
    }
  }
  // p50, p99 and max of each series as dashed lines in its colour; a figure
  // beyond the last bin sits at the plot's right edge.
  const auto errorX = [&](double ns) {
    const double x = kLeft + binW * (ns - static_cast<double>(layout.firstNs)) / static_cast<double>(layout.widthNs);
    return std::clamp(x, kLeft, kLeft + plotW);
  };
  for (size_t s = 0; s < series.size(); ++s) {
    if (series[s].errorsNs.empty()) continue;
    const char* colour = kColours[s % (sizeof kColours / sizeof kColours[0])];
    const LatencySummary m = Summarize(series[s].errorsNs);
    const std::pair<const char*, int64_t> marks[] = {{"p50", m.p50Ns}, {"p99", m.p99Ns}, {"max", m.maxNs}};
    for (size_t k = 0; k < 3; ++k) {
      const double x = errorX(static_cast<double>(marks[k].second));
      const double labelY = kTop + 12 + 13 * static_cast<double>(3 * s + k);
      svg += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke-dasharray=\"4 3\" ", x, kTop, x,
                    kTop + plotH) +
             "stroke=\"" + colour + "\"/>\n";
      const bool nearRightEdge = x > kLeft + plotW - 90;
      svg += Format("<text x=\"%.1f\" y=\"%.1f\" font-size=\"10\" ", nearRightEdge ? x - 3 : x + 3, labelY) +
             (nearRightEdge ? "text-anchor=\"end\" " : "") + "fill=\"" + colour + "\">" +
             marks[k].first + Format(" %.1f \u00b5s</text>\n", static_cast<double>(marks[k].second) / 1000.0);
    }
  }
  // Error axis: a label every few bins.
  const size_t every = std::max<size_t>(1, layout.bins / 10);
  for (size_t b = 0; b < layout.bins; b += every) {
    const double x = kLeft + binW * static_cast<double>(b);
    svg += Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%.0f</text>\n", x, kTop + plotH + 16,
                  static_cast<double>(layout.LowerNs(b)) / 1000.0);
  }
  svg += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>\n", kLeft, kTop + plotH,
                kLeft + plotW, kTop + plotH);
  svg += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>\n", kLeft, kTop, kLeft,
                kTop + plotH);
  svg += Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">wake-up error (\u00b5s; the last bin holds everything "
                "above)</text>\n",
                kLeft + plotW / 2, kHeight - 24);
  svg += Format("<text x=\"16\" y=\"%.1f\" text-anchor=\"middle\" transform=\"rotate(-90 16 %.1f)\">periods (log "
                "scale)</text>\n",
                kTop + plotH / 2, kTop + plotH / 2);
  for (size_t s = 0; s < series.size(); ++s) {
    const double ly = kTop + 8 + 18 * static_cast<double>(s);
    svg += Format("<rect x=\"%.1f\" y=\"%.1f\" width=\"12\" height=\"12\" ", kLeft + plotW - 220, ly - 10) +
           "fill=\"" + kColours[s % (sizeof kColours / sizeof kColours[0])] + "\"/>";
    svg += Format("<text x=\"%.1f\" y=\"%.1f\">", kLeft + plotW - 202, ly) + XmlEscape(series[s].name) + "</text>\n";
  }
  svg += "</svg>\n";
  return svg;
}
