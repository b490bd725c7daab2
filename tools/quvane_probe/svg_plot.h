// The latency histograms of several series as one SVG bar chart.
#ifndef QUVANE_PROBE_SVG_PLOT_H
#define QUVANE_PROBE_SVG_PLOT_H

#include <string>
#include <vector>

#include "histogram.h"

// A standalone SVG document: grouped bars per bin on a logarithmic count axis.
std::string RenderLatencySvg(const std::vector<LatencySeries>& series, const BinLayout& layout,
                             const std::string& title);

// Text with the five XML special characters escaped.
std::string XmlEscape(const std::string& text);

#endif
