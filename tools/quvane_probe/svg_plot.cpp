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

constexpr double kWidth = 900, kPlotHeight = 300;
constexpr double kLeft = 70, kRight = 20, kBottom = 70;
constexpr double kLegendY = 46;     // the legend's row, under the title, above everything it could cover
constexpr double kBandTop = 62;     // the marks' labels: a row each, above the plot, clear of the bars
constexpr double kBandRow = 13;
constexpr double kMarkFontSize = 10;
constexpr const char* kColours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728"};

const char* Colour(size_t series) { return kColours[series % (sizeof kColours / sizeof kColours[0])]; }

std::string Format(const char* format, double a, double b = 0, double c = 0, double d = 0) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, format, a, b, c, d);
  return buffer;
}

// Text's width estimated from its characters, as the legend's layout needs it.
double TextWidth(const std::string& text, double fontSize) { return 0.62 * fontSize * static_cast<double>(text.size()); }

}  // namespace

std::string RenderLatencySvg(const std::vector<LatencySeries>& series, const BinLayout& layout,
                             const std::string& title) {
  std::vector<std::vector<uint64_t>> counts;
  uint64_t maxCount = 1;
  size_t marked = 0;  // series with samples: three marks each
  for (const LatencySeries& s : series) {
    counts.push_back(CountBins(layout, s.errorsNs));
    for (uint64_t c : counts.back()) maxCount = std::max(maxCount, c);
    marked += s.errorsNs.empty() ? 0 : 1;
  }
  const double top = kBandTop + kBandRow * static_cast<double>(3 * marked) + 8;
  const double height = top + kPlotHeight + kBottom;
  const double plotW = kWidth - kLeft - kRight, plotH = kPlotHeight;
  // The count axis starts at half a period, so that a bin of one period is a
  // bar of its own height on the logarithmic scale, not a line on the axis.
  const double decades = std::max(1.0, std::ceil(std::log10(static_cast<double>(maxCount))));
  const double floor = std::log10(0.5);
  const auto y = [&](double count) { return top + plotH - plotH * (std::log10(count) - floor) / (decades - floor); };
  const double binW = plotW / static_cast<double>(layout.bins);
  const double barW = binW * 0.8 / static_cast<double>(std::max<size_t>(series.size(), 1));

  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += Format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
                "font-family=\"sans-serif\" font-size=\"12\">\n",
                kWidth, height, kWidth, height);
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += Format("<text x=\"%.1f\" y=\"24\" text-anchor=\"middle\" font-size=\"15\">", kWidth / 2) + XmlEscape(title) +
         "</text>\n";
  // The legend: one row under the title.
  double legendX = kLeft;
  for (size_t s = 0; s < series.size(); ++s) {
    svg += Format("<rect x=\"%.1f\" y=\"%.1f\" width=\"12\" height=\"12\" ", legendX, kLegendY - 10) +
           "fill=\"" + Colour(s) + "\"/>";
    svg += Format("<text x=\"%.1f\" y=\"%.1f\">", legendX + 18, kLegendY) + XmlEscape(series[s].name) +
           "</text>\n";
    legendX += 18 + TextWidth(series[s].name, 12) + 24;
  }
  // Count axis: one grid line per decade.
  for (int d = 0; d <= static_cast<int>(decades); ++d) {
    const double gy = y(std::pow(10.0, d));
    svg += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", kLeft, gy,
                  kLeft + plotW, gy);
    svg += Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%.0f</text>\n", kLeft - 6, gy + 4,
                  std::pow(10.0, d));
  }
  for (size_t s = 0; s < counts.size(); ++s) {
    for (size_t b = 0; b < layout.bins; ++b) {
      if (counts[s][b] == 0) continue;
      const double x = kLeft + binW * (static_cast<double>(b) + 0.1) + barW * static_cast<double>(s);
      const double barTop = y(static_cast<double>(counts[s][b]));
      svg += Format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" ", x, barTop, barW,
                    top + plotH - barTop) +
             "fill=\"" + Colour(s) + "\"><title>" + XmlEscape(series[s].name) +
             Format(": %.0f periods</title></rect>\n", static_cast<double>(counts[s][b]));
    }
  }
  // p50, p99 and max of each series as dashed lines in its colour, each
  // labelled in a row of its own above the plot; a figure beyond the last
  // bin sits at the plot's right edge.
  const auto errorX = [&](double ns) {
    const double x = kLeft + binW * (ns - static_cast<double>(layout.firstNs)) / static_cast<double>(layout.widthNs);
    return std::clamp(x, kLeft, kLeft + plotW);
  };
  size_t row = 0;
  for (size_t s = 0; s < series.size(); ++s) {
    if (series[s].errorsNs.empty()) continue;
    const LatencySummary m = Summarize(series[s].errorsNs);
    const std::pair<const char*, int64_t> marks[] = {{"p50", m.p50Ns}, {"p99", m.p99Ns}, {"max", m.maxNs}};
    for (const auto& [name, ns] : marks) {
      const double x = errorX(static_cast<double>(ns));
      const double labelY = kBandTop + kBandRow * static_cast<double>(row++) + kMarkFontSize;
      svg += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke-dasharray=\"4 3\" ", x, top, x,
                    top + plotH) +
             "stroke=\"" + Colour(s) + "\"/>\n";
      const bool nearRightEdge = x > kLeft + plotW - 90;
      svg += Format("<text x=\"%.1f\" y=\"%.1f\" font-size=\"%.0f\" ", nearRightEdge ? x - 3 : x + 3,
                    labelY, kMarkFontSize) +
             (nearRightEdge ? "text-anchor=\"end\" " : "") + "fill=\"" + Colour(s) + "\">" + name +
             Format(" %.1f \u00b5s</text>\n", static_cast<double>(ns) / 1000.0);
    }
  }
  // Error axis: a label every few bins.
  const size_t every = std::max<size_t>(1, layout.bins / 10);
  for (size_t b = 0; b < layout.bins; b += every) {
    const double x = kLeft + binW * static_cast<double>(b);
    svg += Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%.0f</text>\n", x, top + plotH + 16,
                  static_cast<double>(layout.LowerNs(b)) / 1000.0);
  }
  svg += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>\n", kLeft, top + plotH,
                kLeft + plotW, top + plotH);
  svg += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>\n", kLeft, top, kLeft,
                top + plotH);
  svg += Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">wake-up error (\u00b5s; the last bin holds everything "
                "above)</text>\n",
                kLeft + plotW / 2, height - 24);
  svg += Format("<text x=\"16\" y=\"%.1f\" text-anchor=\"middle\" transform=\"rotate(-90 16 %.1f)\">periods (log "
                "scale)</text>\n",
                top + plotH / 2, top + plotH / 2);
  svg += "</svg>\n";
  return svg;
}
