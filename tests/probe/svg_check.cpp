#include "svg_check.h"

#include <regex>
#include <vector>

namespace {

struct Box {
  double left, top, right, bottom;
  bool Overlaps(const Box& o) const { return left < o.right && o.left < right && top < o.bottom && o.top < bottom; }
};

double Attribute(const std::string& tag, const char* name, double fallback) {
  const std::regex pattern(std::string("\\s") + name + "=\"(-?[0-9.]+)\"");
  std::smatch m;
  return std::regex_search(tag, m, pattern) ? std::stod(m[1]) : fallback;
}

size_t CodePoints(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// A text's box from its baseline, anchor and an average glyph width.
Box TextBox(const std::string& tag, const std::string& content) {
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
  const std::regex root("<svg[^>]*");
  std::smatch m;
  if (!std::regex_search(svg, m, root)) return error = "no <svg>", false;
  const Box drawing{0, 0, Attribute(m.str(), "width", 0), Attribute(m.str(), "height", 0)};
  std::vector<Box> bars, legend, marks;
  const std::regex element("<(rect|text)([^>]*)>(<title>|[^<]*)");
  const std::regex mark("^(p50|p99|max) ");
  bool afterSwatch = false;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), element); it != std::sregex_iterator(); ++it) {
    const std::string kind = (*it)[1], tag = (*it)[2], next = (*it)[3];
    if (kind == "rect") {
      afterSwatch = Attribute(tag, "width", 0) == 12 && Attribute(tag, "height", 0) == 12;
      if (afterSwatch) legend.push_back(RectBox(tag));
      if (next == "<title>") {
        bars.push_back(RectBox(tag));
        if (bars.back().bottom - bars.back().top < 3) return error = "a bar less than 3 high: <rect" + tag + ">", false;
      }
      continue;
    }
    const Box box = TextBox(tag, next);
    if (afterSwatch) legend.push_back(box);
    afterSwatch = false;
    if (!std::regex_search(next, mark)) continue;
    if (box.left < drawing.left || box.right > drawing.right || box.top < drawing.top || box.bottom > drawing.bottom) {
      return error = "label '" + next + "' runs out of the drawing", false;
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
    for (size_t j = 0; j < i; ++j) {
      if (marks[i].Overlaps(marks[j])) {
        return error = "mark labels " + std::to_string(j) + " and " + std::to_string(i) + " overlap", false;
      }
    }
  }
  return true;
}
