/*
 * Reads a JSON document into a tree of JsonValue, strictly: malformed input gives no value and a
 * message with the byte where reading stopped. ParseJson first checks that the whole text is UTF-8
 * and then hands it to a recursive parser, which moves a single position forward through the text.
 * Numbers are checked but kept as their source text, so no precision is lost; Thousandths later
 * turns such a text into an integer without passing through floating point.
 */
#include "json_value.h"

#include <cstdint>
#include <cstdlib>

// A linear search in document order, so the first of two members with the same name wins. The
// pointer leads into this value and holds only while its members are left unchanged.
const JsonValue* JsonValue::Find(const std::string& key) const {
  for (const auto& [name, value] : members) {
    if (name == key) return &value;
  }
  return nullptr;
}

namespace {

// A recursive descent parser for one document. It keeps a reference to the text, which must
// outlive it, and each method starts at pos_ and leaves it just past what it accepted.
class Parser {
 public:
  explicit Parser(const std::string& s) : s_(s) {}

  std::optional<JsonValue> Document(std::string& error) {
    JsonValue v;
    if (Value(v, 0)) {
      SkipSpace();
      if (pos_ == s_.size()) return v;
      Fail("text after the document");
    }
    error = "at byte " + std::to_string(pos_) + ": " + error_;
    return std::nullopt;
  }

 private:
  // Keeps the first reason, which is the most exact: after a bad escape in a member name, Object
  // also fails with "expected a member name", but "unknown escape" is what gets reported.
  bool Fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  void SkipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  bool Literal(const char* word) {
    const std::string w(word);
    // Near the end of the text compare sees fewer characters than the word has, so a cut-off "tru"
    // is refused without reading past the end.
    if (s_.compare(pos_, w.size(), w) != 0) return Fail("unknown literal");
    pos_ += w.size();
    return true;
  }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  bool Value(JsonValue& v, int depth) {
    // Each array or object costs further stack frames, so the limit keeps hostile nesting from
    // exhausting the stack. The outermost value has depth 0, which allows 65 nested arrays and
    // refuses the 66th.
    if (depth > 64) return Fail("nested too deeply");
    SkipSpace();
    if (pos_ >= s_.size()) return Fail("unexpected end");
    switch (s_[pos_]) {
      case '{': return Object(v, depth);
      case '[': return Array(v, depth);
      case '"': v.type = JsonValue::Type::kString; return String(v.text);
      case 't': v.type = JsonValue::Type::kBool; v.boolean = true; return Literal("true");
      case 'f': v.type = JsonValue::Type::kBool; return Literal("false");
      case 'n': return Literal("null");
      default: return Number(v);
    }
  }

  bool Object(JsonValue& v, int depth) {
    v.type = JsonValue::Type::kObject;
    ++pos_;
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') return ++pos_, true;
    for (;;) {
      SkipSpace();
      std::string key;
      if (pos_ >= s_.size() || s_[pos_] != '"' || !String(key)) return Fail("expected a member name");
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_++] != ':') return Fail("expected ':'");
      JsonValue member;
      if (!Value(member, depth + 1)) return false;
      // Members are appended without looking for an equal name, so duplicates all stay in the
      // list.
      v.members.push_back({std::move(key), std::move(member)});
      SkipSpace();
      // After a comma the loop insists on another name, so a trailing comma before the brace is an
      // error.
      if (pos_ < s_.size() && s_[pos_] == ',') { ++pos_; continue; }
      if (pos_ < s_.size() && s_[pos_] == '}') return ++pos_, true;
      return Fail("expected ',' or '}'");
    }
  }

  bool Array(JsonValue& v, int depth) {
    v.type = JsonValue::Type::kArray;
    ++pos_;
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') return ++pos_, true;
    for (;;) {
      JsonValue item;
      if (!Value(item, depth + 1)) return false;
      v.items.push_back(std::move(item));
      SkipSpace();
      // The next round must find a value, so "[1,]" fails with "bad number" at the closing
      // bracket.
      if (pos_ < s_.size() && s_[pos_] == ',') { ++pos_; continue; }
      if (pos_ < s_.size() && s_[pos_] == ']') return ++pos_, true;
      return Fail("expected ',' or ']'");
    }
  }

  bool Number(JsonValue& v) {
    v.type = JsonValue::Type::kNumber;
    const size_t start = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    if (pos_ >= s_.size() || !IsDigit(s_[pos_])) return Fail("bad number");
    // A leading zero ends the whole part. "01" is read as 0, and the 1 left over is refused by the
    // caller, here as text after the document.
    if (s_[pos_] == '0') ++pos_;
    else while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (pos_ >= s_.size() || !IsDigit(s_[pos_])) return Fail("bad fraction");
      while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ >= s_.size() || !IsDigit(s_[pos_])) return Fail("bad exponent");
      while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    }
    v.text = s_.substr(start, pos_ - start);
    return true;
  }

  bool Hex4(uint32_t& out) {
    if (pos_ + 4 > s_.size()) return Fail("short \\u escape");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[pos_++];
      const int d = IsDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) return Fail("bad \\u escape");
      // Each digit shifts the earlier ones up by four bits: "00e9" gives 0, 0, 0xE and then 0xE9.
      out = out * 16 + static_cast<uint32_t>(d);
    }
    return true;
  }

  // Splits the code point into groups of six bits behind a lead byte that tells the length. U+20AC
  // takes the third branch and becomes E2 82 AC.
  static void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool String(std::string& out) {
    ++pos_;  // the opening quote
    while (pos_ < s_.size()) {
      const unsigned char c = static_cast<unsigned char>(s_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) return Fail("control character in a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      // A backslash as the very last byte leaves the loop and is reported as an unterminated
      // string.
      if (pos_ >= s_.size()) break;
      const char e = s_[pos_++];
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = 0;
          if (!Hex4(cp)) return false;
          // Code points above U+FFFF are written as two escapes, a high and a low surrogate, and
          // neither may stand alone.
          if (cp >= 0xD800 && cp < 0xDC00) {
            uint32_t low = 0;
            if (s_.compare(pos_, 2, "\\u") != 0) return Fail("lone surrogate");
            pos_ += 2;
            if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF) return Fail("bad surrogate pair");
            // Each half gives ten bits: D83D and DE00 leave 0x3D and 0x200, so the sum is 0x10000
            // + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return Fail("lone surrogate");
          }
          AppendUtf8(out, cp);
          break;
        }
        default: return Fail("unknown escape");
      }
    }
    return Fail("unterminated string");
  }

  const std::string& s_;
  size_t pos_ = 0;
  std::string error_;
};

// Well-formed UTF-8: no stray continuation byte, overlong form, surrogate or
// code point above U+10FFFF.
size_t FirstInvalidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    // The sequence's length by its lead byte, or 0 for a byte that cannot start one. C0 and C1
    // could only begin overlong forms, and F5 upwards would exceed U+10FFFF.
    const size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return i;
    // Leaves the lead byte's payload: a length of 2 keeps five bits (0x1F), 3 keeps four and 4
    // keeps three.
    uint32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      const unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return i;
      cp = cp << 6 | (c & 0x3F);
    }
    // Indexed by length, the lowest code point that needs it. E0 80 80 decodes to 0, below 0x800,
    // and is refused as overlong.
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    i += n;
  }
  return std::string::npos;
}

}  // namespace

// The encoding is checked first, so the parser can copy bytes from 0x80 upwards into strings as
// they are. On success error is left untouched.
std::optional<JsonValue> ParseJson(const std::string& document, std::string& error) {
  const size_t bad = FirstInvalidUtf8(document);
  if (bad != std::string::npos) {
    error = "at byte " + std::to_string(bad) + ": not UTF-8";
    return std::nullopt;
  }
  return Parser(document).Document(error);
}

// Gives the number times 1000, exactly: "12.5" becomes 12 * 1000 + 500 = 12500. A sign, an
// exponent or more than three decimals gives no value, so nothing is rounded.
std::optional<long long> Thousandths(const JsonValue& number) {
  if (number.type != JsonValue::Type::kNumber) return std::nullopt;
  const std::string& t = number.text;
  const size_t dot = t.find('.');
  if (t.find_first_of("eE-") != std::string::npos) return std::nullopt;
  const std::string whole = t.substr(0, dot);
  std::string fraction = dot == std::string::npos ? "" : t.substr(dot + 1);
  if (fraction.size() > 3) return std::nullopt;
  // Padding on the right gives the digits their weight: "5" becomes "500" and "05" becomes "050",
  // while a missing fraction becomes "000".
  fraction.resize(3, '0');
  return std::strtoll(whole.c_str(), nullptr, 10) * 1000 + std::strtoll(fraction.c_str(), nullptr, 10);
}
