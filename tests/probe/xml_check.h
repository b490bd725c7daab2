// Well-formedness of an XML 1.0 document, enough for the probe's SVG: a
// prolog, one root element, matched tags, quoted unique attributes, known
// entity and character references, comments and text.
#ifndef QUVANE_TESTS_PROBE_XML_CHECK_H
#define QUVANE_TESTS_PROBE_XML_CHECK_H

#include <string>

struct XmlSummary {
  std::string root;   // name of the root element
  size_t elements = 0;
};

// True when document is well-formed; otherwise false with error set.
bool CheckXml(const std::string& document, XmlSummary& summary, std::string& error);

#endif
