#include "platform/posix/profile_scanner.h"

namespace quvane::platform {

namespace {

// The Windows call's blanks around lines, names and values: tab to CR, ^Z
// (an old end-of-file mark) and space.
bool IsBlank(uint16_t c) { return (c >= 0x09 && c <= 0x0d) || c == 0x1a || c == 0x20; }

uint16_t Lower(uint16_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint16_t>(c - 'A' + 'a') : c; }

std::string_view Trimmed(const char* name) {
  std::string_view s = name ? name : "";
  while (!s.empty() && IsBlank(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && IsBlank(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The Windows conversion of the value's text (RtlUnicodeStringToInteger with
// base 0): control characters and blanks skipped, an optional sign, then
// "0x", "0o" or "0b" choosing base 16, 8 or 2 (lower case only), else base 10;
// digits up to the first character that is none, modulo 2^32.
uint32_t ParseInteger(const uint16_t* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n && s[i] <= ' ') ++i;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  uint32_t base = 10;
  if (n - i >= 2 && s[i] == '0') {
    const uint16_t prefix = s[i + 1];
    base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : prefix == 'b' ? 2 : 10;
    if (base != 10) i += 2;
  }
  uint32_t value = 0;
  for (; i < n; ++i) {
    const uint16_t c = s[i];
    uint32_t digit = 36;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'z') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') digit = c - 'A' + 10;
    if (digit >= base) break;
    value = value * base + digit;
  }
  return negative ? 0u - value : value;
}

}  // namespace

void NameMatcher::Start(std::string_view wanted) {
  wanted_ = wanted;
  length_ = 0;
  started_ = false;
  prefixMatches_ = true;
  matchAtLastNonBlank_ = wanted.empty();
  cut_ = false;
  matchAtCut_ = false;
}

// Blanks count while they are followed by more of the name, so the name up to
// its latest non-blank is the one compared; a NUL freezes the comparison with
// what came before it, blanks included.
void NameMatcher::Add(uint16_t c) {
  if (cut_) return;
  if (c == 0) {
    cut_ = true;
    matchAtCut_ = prefixMatches_ && length_ == wanted_.size();
    return;
  }
  if (!started_) {
    if (IsBlank(c)) return;
    started_ = true;
  }
  if (prefixMatches_) {
    prefixMatches_ = length_ < wanted_.size() && Lower(c) == Lower(static_cast<unsigned char>(wanted_[length_]));
    ++length_;
  }
  if (!IsBlank(c)) matchAtLastNonBlank_ = prefixMatches_ && length_ == wanted_.size();
}

void ValueCapture::Start() {
  length_ = 0;
  pendingBlanks_ = 0;
  last_ = 0;
  started_ = false;
  cut_ = false;
}

void ValueCapture::Append(uint16_t c, uint64_t count) {
  for (uint64_t i = 0; i < count && length_ + i <= kTextLimit; ++i) first_[length_ + i] = c;
  length_ += count;
  if (count) last_ = c;
}

// Blanks inside the value are held as a count until a non-blank shows they
// are inside it, so a long run of them costs nothing. A NUL ends the value.
void ValueCapture::Add(uint16_t c) {
  if (cut_) return;
  if (c == 0) {
    Append(' ', pendingBlanks_);
    cut_ = true;
    return;
  }
  if (!started_) {
    if (IsBlank(c)) return;
    started_ = true;
  }
  if (IsBlank(c)) {
    ++pendingBlanks_;
    return;
  }
  Append(' ', pendingBlanks_);
  pendingBlanks_ = 0;
  Append(c, 1);
}

void ValueCapture::EndOfLine() { pendingBlanks_ = 0; }

// As the Windows call reads it: a value enclosed in a pair of equal quotes
// loses them (when it fits the 30 characters, else only the opening one),
// and 29 characters of what remains are converted; nothing left: the default.
uint32_t ValueCapture::Result(uint32_t fallback) const {
  std::size_t begin = 0;
  uint64_t count = length_ < kRead ? length_ : kRead;
  if (length_ >= 2 && (first_[0] == '"' || first_[0] == '\'') && last_ == first_[0]) {
    begin = 1;
    const uint64_t inner = length_ - 1;
    count = inner < kRead ? inner : kRead;
    if (inner <= kRead + 1) --count;
  }
  return count == 0 ? fallback : ParseInteger(first_ + begin, static_cast<std::size_t>(count));
}

std::size_t ValueCapture::Text(char* out, std::size_t size) const {
  if (size == 0) return 0;
  std::size_t begin = 0;
  uint64_t count = length_;
  if (length_ >= 2 && (first_[0] == '"' || first_[0] == '\'') && last_ == first_[0]) {
    begin = 1;
    count = length_ - 2;
  }
  std::size_t n = 0;
  for (; n < count && n + 1 < size && begin + n <= kTextLimit; ++n) {
    const uint16_t c = first_[begin + n];
    out[n] = c > 0xFF ? '?' : static_cast<char>(c);
  }
  out[n] = '\0';
  return n;
}

ProfileScanner::ProfileScanner(const char* section, const char* key, int32_t defaultValue)
    : section_(Trimmed(section)),
      key_(Trimmed(key)),
      fallback_(static_cast<uint32_t>(defaultValue)),
      result_(fallback_),
      // The lines before the first section header form a section without a
      // name; it is the first one, so it is the one an empty name finds.
      state_(section_.empty() ? Section::kWanted : Section::kSearching) {
  StartLine();
}

// A UTF-8 byte-order mark is skipped; one of UTF-16 makes the file 16-bit
// units, in either byte order. Anything else is read byte by byte.
void ProfileScanner::Decide(bool atEnd) {
  if (headLength_ < 3 && !atEnd) return;
  std::size_t skip = 0;
  encoding_ = Encoding::kBytes;
  if (headLength_ == 3 && head_[0] == 0xEF && head_[1] == 0xBB && head_[2] == 0xBF) {
    skip = 3;
  } else if (headLength_ >= 2 && head_[0] == 0xFF && head_[1] == 0xFE) {
    encoding_ = Encoding::kUtf16Le;
    skip = 2;
  } else if (headLength_ >= 2 && head_[0] == 0xFE && head_[1] == 0xFF) {
    encoding_ = Encoding::kUtf16Be;
    skip = 2;
  }
  const std::size_t length = headLength_;
  headLength_ = 0;
  Feed(reinterpret_cast<const char*>(head_) + skip, length - skip);
}

bool ProfileScanner::Feed(const char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n && state_ != Section::kDone; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    switch (encoding_) {
      case Encoding::kUndecided:
        head_[headLength_++] = b;
        Decide(false);
        break;
      case Encoding::kBytes:
        Unit(b);
        break;
      case Encoding::kUtf16Le:
      case Encoding::kUtf16Be:
        if (oddByte_ < 0) {
          oddByte_ = b;
        } else {
          const auto first = static_cast<uint16_t>(oddByte_);
          oddByte_ = -1;
          Unit(encoding_ == Encoding::kUtf16Le ? static_cast<uint16_t>(first | b << 8)
                                               : static_cast<uint16_t>(first << 8 | b));
        }
        break;
    }
  }
  return state_ != Section::kDone;
}

uint32_t ProfileScanner::Finish() {
  if (encoding_ == Encoding::kUndecided) Decide(true);
  if (state_ != Section::kDone) EndLine();
  return result_;
}

void ProfileScanner::StartLine() {
  lineStarted_ = false;
  bracketLine_ = false;
  closed_ = false;
  sectionMatches_ = false;
  inValue_ = false;
  sectionName_.Start(section_);
  keyName_.Start(key_);
  value_.Start();
}

// Lines end at CR or LF. A line that starts with '[' and has a ']' names a
// section (up to its last ']'); any other line is a key, up to its first '='
// (or the whole line), and its value. Only the first section of the wanted
// name is searched, and its first line of the wanted key decides.
void ProfileScanner::Unit(uint16_t c) {
  if (c == '\n' || c == '\r') {
    EndLine();
    return;
  }
  if (!lineStarted_) {
    if (IsBlank(c)) return;
    lineStarted_ = true;
    bracketLine_ = c == '[';
    if (bracketLine_) {
      keyName_.Add(c);
      return;
    }
  }
  if (bracketLine_) {
    if (c == ']') {
      sectionMatches_ = sectionName_.Matches();
      closed_ = true;
    }
    sectionName_.Add(c);
  }
  if (state_ != Section::kWanted) return;
  if (inValue_) {
    value_.Add(c);
  } else if (c == '=') {
    inValue_ = true;
  } else {
    keyName_.Add(c);
  }
}

void ProfileScanner::EndLine() {
  if (lineStarted_) {
    if (bracketLine_ && closed_) {
      if (state_ == Section::kWanted) {
        state_ = Section::kDone;  // the wanted section ended without the key
      } else if (sectionMatches_) {
        state_ = Section::kWanted;
      }
    } else if (state_ == Section::kWanted && keyName_.Matches()) {
      value_.EndOfLine();
      result_ = inValue_ ? value_.Result(fallback_) : fallback_;
      found_ = inValue_;
      if (found_) foundValue_ = value_;
      state_ = Section::kDone;
    }
  }
  StartLine();
}

uint32_t ParseProfileInt(std::string_view contents, const char* section, const char* key, int32_t defaultValue) {
  ProfileScanner scanner(section, key, defaultValue);
  scanner.Feed(contents.data(), contents.size());
  return scanner.Finish();
}

}  // namespace quvane::platform
