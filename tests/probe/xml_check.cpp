/*
 * Checks a document by recursive descent with one shared cursor, pos_, and builds no tree.
 * Document takes the prolog, the root and what trails it; Element calls itself for each child, so
 * the call stack remembers which tags are open. The parsing methods move pos_ past what they
 * accept, or record a reason and return false, which their callers pass straight up. Only the
 * root's name and the number of elements go into the summary.
 */
#include "xml_check.h"

#include <set>
#include <vector>

namespace {

// Bytes from 0x80 up count as letters, so UTF-8 names pass without being decoded; the cast is
// needed where char is signed.
bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class Checker {
 public:
  Checker(const std::string& s, XmlSummary& summary) : s_(s), summary_(summary) {}

  // A failing method leaves pos_ where parsing stopped, so the message can tell the place.
  bool Run(std::string& error) {
    const bool ok = Document();
    if (!ok) error = "at byte " + std::to_string(pos_) + ": " + error_;
    return ok;
  }

 private:
  bool Fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  // compare shortens its range at the end of the string, so a token cut off there does not match.
  // pos_ must not exceed the size, or compare throws.
  bool At(const char* text) const { return s_.compare(pos_, std::string(text).size(), text) == 0; }
  void SkipSpace() {
    while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
  }
  bool Name(std::string& name) {
    if (pos_ >= s_.size() || !IsNameStart(s_[pos_])) return Fail("expected a name");
    const size_t start = pos_;
    while (pos_ < s_.size() && IsNameChar(s_[pos_])) ++pos_;
    name = s_.substr(start, pos_ - start);
    return true;
  }
  // Skips to just past terminator; false when it never comes.
  bool SkipPast(const char* terminator) {
    const size_t end = s_.find(terminator, pos_);
    if (end == std::string::npos) return Fail(std::string("missing ") + terminator);
    pos_ = end + std::string(terminator).size();
    return true;
  }
  bool Reference() {
    ++pos_;  // '&'
    const size_t end = s_.find(';', pos_);
    if (end == std::string::npos) return Fail("unterminated reference");
    const std::string ref = s_.substr(pos_, end - pos_);
    static const std::set<std::string> kEntities = {"amp", "lt", "gt", "quot", "apos"};
    bool ok = kEntities.count(ref) != 0;
    // For &#x41; ref is #x41 and the digits are 41; &#; and &#x; fail for want of digits.
    if (!ok && ref.size() > 1 && ref[0] == '#') {
      const bool hex = ref[1] == 'x';
      const std::string digits = ref.substr(hex ? 2 : 1);
      ok = !digits.empty() &&
           digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") == std::string::npos;
    }
    if (!ok) return Fail("unknown reference &" + ref + ";");
    pos_ = end + 1;
    return true;
  }
  // Takes one byte, not one character; the caller must have checked that pos_ is inside the
  // string.
  bool Char() {
    const unsigned char c = static_cast<unsigned char>(s_[pos_]);
    if (c < 0x20 && !IsSpace(static_cast<char>(c))) return Fail("control character");
    ++pos_;
    return true;
  }
  bool Misc() {  // comments, processing instructions and space outside the root
    for (;;) {
      SkipSpace();
      if (At("<!--")) {
        if (!SkipPast("-->")) return false;
      } else if (At("<?")) {
        if (!SkipPast("?>")) return false;
      } else {
        return true;
      }
    }
  }
  bool Document() {
    if (At("<?xml") && !SkipPast("?>")) return false;
    if (!Misc()) return false;
    // A DOCTYPE passes this test but fails in Element, where '!' cannot start a name.
    if (!At("<")) return Fail("no root element");
    if (!Element(summary_.root, 0)) return false;
    if (!Misc()) return false;
    if (pos_ != s_.size()) return Fail("content after the root element");
    return true;
  }
  bool Element(std::string& name, int depth) {
    // Bounds the recursion, and so the stack. The root has depth 0, so 257 levels pass.
    if (depth > 256) return Fail("nested too deeply");
    ++pos_;  // '<'
    if (!Name(name)) return false;
    ++summary_.elements;
    std::set<std::string> attributes;
    for (;;) {
      // If SkipSpace moves nothing and the tag does not end here, two attributes touch, as in
      // a="1"b="2".
      const size_t before = pos_;
      SkipSpace();
      if (At("/>")) return pos_ += 2, true;
      if (At(">")) break;
      if (pos_ == before) return Fail("expected space before an attribute");
      std::string attribute;
      if (!Name(attribute)) return false;
      if (!attributes.insert(attribute).second) return Fail("attribute " + attribute + " given twice");
      SkipSpace();
      if (!At("=")) return Fail("expected '=' after " + attribute);
      ++pos_;
      SkipSpace();
      if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) return Fail("unquoted attribute value");
      const char quote = s_[pos_++];
      while (pos_ < s_.size() && s_[pos_] != quote) {
        if (s_[pos_] == '<') return Fail("'<' in an attribute value");
        if (s_[pos_] == '&' ? !Reference() : !Char()) return false;
      }
      if (pos_ >= s_.size()) return Fail("unterminated attribute value");
      ++pos_;
    }
    ++pos_;  // '>'
    for (;;) {
      if (pos_ >= s_.size()) return Fail("element " + name + " is not closed");
      if (At("</")) {
        pos_ += 2;
        std::string closing;
        if (!Name(closing)) return false;
        if (closing != name) return Fail("</" + closing + "> closes <" + name + ">");
        SkipSpace();
        if (!At(">")) return Fail("expected '>'");
        ++pos_;
        return true;
      }
      // The longer openers are tried before the bare '<', which would otherwise take a comment for
      // a child element.
      if (At("<!--")) {
        if (!SkipPast("-->")) return false;
      } else if (At("<![CDATA[")) {
        if (!SkipPast("]]>")) return false;
      } else if (At("<?")) {
        if (!SkipPast("?>")) return false;
      } else if (At("<")) {
        std::string child;
        if (!Element(child, depth + 1)) return false;
      } else if (s_[pos_] == '&') {
        if (!Reference()) return false;
      } else if (!Char()) {
        return false;
      }
    }
  }

  const std::string& s_;
  XmlSummary& summary_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

bool CheckXml(const std::string& document, XmlSummary& summary, std::string& error) {
  // Clears what an earlier call left; after a failure the summary holds what was counted up to
  // there.
  summary = XmlSummary{};
  return Checker(document, summary).Run(error);
}
