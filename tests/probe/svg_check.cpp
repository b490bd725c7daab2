/*
 * Scans the SVG text once, sorting boxes into bars (rects with a title), legend (swatches and
 * their texts) and marks (percentile and maximum labels), then tests each mark against the bars,
 * the legend and the earlier marks. Text extents are estimates, as no font is measured. The first
 * failure sets error and ends the check.
 */
#include "svg_check.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Box {
  double left, top, right, bottom;
  // Strict comparisons: boxes that only share an edge, such as one ending at 10 and one starting
  // at 10, do not overlap.
  bool Overlaps(const Box& o) const { return left < o.right && o.left < right && top < o.bottom && o.top < bottom; }
};

// The leading space keeps "x" from matching inside "rx". The 3 skips that space, the '=' and the
// opening quote.
double Attribute(const std::string& tag, const char* name, double fallback) {
  const size_t at = tag.find(std::string(" ") + name + "=\"");
  return at == std::string::npos ? fallback : std::strtod(tag.c_str() + at + std::strlen(name) + 3, nullptr);
}

bool IsMark(const std::string& text) {
  return text.starts_with("p50 ") || text.starts_with("p99 ") || text.starts_with("max ");
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte character adds
// one to the width, not two.
size_t CodePoints(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// A text's box from its baseline, anchor and an average glyph width.
Box TextBox(const std::string& tag, const std::string& content) {
  // Ten characters of size 10 are 62 wide; anchored at the end at x 100, y 50, they span 38 to 100
  // and 40 to 52.5.
  const double x = Attribute(tag, "x", 0), y = Attribute(tag, "y", 0), size = Attribute(tag, "font-size", 12);
  const double width = 0.62 * size * static_cast<double>(CodePoints(content));
  double left = x;
  if (tag.find("text-anchor=\"end\"") != std::string::npos) left = x - width;
  if (tag.find("text-anchor=\"middle\"") != std::string::npos) left = x - width / 2;
  return {left, y - size, left + width, y + 0.25 * size};
}

Box RectBox(const std::string& tag) {
  const double x = Attribute(tag, "x", 0), y = Attribute(tag, "y", 0);
  return {x, y, x + Attribute(tag, "width", 0), y + Attribute(tag, "height", 0)};
}

}  // namespace

bool CheckSvgReadable(const std::string& svg, std::string& error) {
  const size_t root = svg.find("<svg");
  if (root == std::string::npos) return error = "no <svg>", false;
  const std::string rootTag = svg.substr(root, svg.find('>', root) - root);
  const Box drawing{0, 0, Attribute(rootTag, "width", 0), Attribute(rootTag, "height", 0)};
  std::vector<Box> bars, legend, marks;
  bool afterSwatch = false;
  // Each <rect or <text: its attributes up to '>', then what follows up to the next '<' (or "<title>").
  for (size_t at = svg.find('<', root + 1); at != std::string::npos; at = svg.find('<', at + 1)) {
    const bool rect = svg.compare(at, 6, "<rect ") == 0, text = svg.compare(at, 6, "<text ") == 0;
    if (!rect && !text) continue;
    const size_t close = svg.find('>', at);
    if (close == std::string::npos) return error = "an unclosed tag", false;
    // Starts at the space after the tag name, which Attribute needs to find the first attribute.
    const std::string tag = svg.substr(at + 5, close - at - 5);
    const size_t next = svg.find('<', close);
    const std::string content = svg.substr(close + 1, next - close - 1);
    if (rect) {
      // A 12 by 12 rect is taken as a legend swatch, and the next text as its caption unless
      // another rect comes between.
      afterSwatch = Attribute(tag, "width", 0) == 12 && Attribute(tag, "height", 0) == 12;
      if (afterSwatch) legend.push_back(RectBox(tag));
      if (svg.compare(close + 1, 7, "<title>") == 0) {
        bars.push_back(RectBox(tag));
        if (bars.back().bottom - bars.back().top < 3) return error = "a bar less than 3 high: <rect" + tag + ">", false;
      }
      continue;
    }
    const Box box = TextBox(tag, content);
    if (afterSwatch) legend.push_back(box);
    afterSwatch = false;
    if (!IsMark(content)) continue;
    if (box.left < drawing.left || box.right > drawing.right || box.top < drawing.top || box.bottom > drawing.bottom) {
      return error = "label '" + content + "' runs out of the drawing", false;
    }
    marks.push_back(box);
  }
  for (size_t i = 0; i < marks.size(); ++i) {
    for (const Box& bar : bars) {
      if (marks[i].Overlaps(bar)) return error = "mark label " + std::to_string(i) + " lies on a bar", false;
    }
    for (const Box& l : legend) {
      if (marks[i].Overlaps(l)) return error = "mark label " + std::to_string(i) + " lies under the legend", false;
    }
    // Only earlier marks, so each pair is tested once and no mark meets itself.
    for (size_t j = 0; j < i; ++j) {
      if (marks[i].Overlaps(marks[j])) {
        return error = "mark labels " + std::to_string(j) + " and " + std::to_string(i) + " overlap", false;
      }
    }
  }
  return true;
}
