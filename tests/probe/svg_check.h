// Whether the probe's SVG plot can be read: what a look at it rendered
// would show, checked from the drawing's geometry.
#ifndef QUVANE_TESTS_PROBE_SVG_CHECK_H
#define QUVANE_TESTS_PROBE_SVG_CHECK_H

#include <string>

// Bars are the rects with a <title> (a bin's count), the legend the 12 x 12
// rects and the text after each, the marks the texts that start with "p50 ",
// "p99 " or "max ". Every bar is at least 3 units high; every mark's label
// lies inside the drawing and overlaps no bar, no part of the legend and no
// other label. Text boxes are estimated from the characters and font size.
bool CheckSvgReadable(const std::string& svg, std::string& error);

#endif
