// The parser behind the POSIX GetPrivateProfileInt and GetPrivateProfileString.
// It takes the file as a stream of pieces of any size and holds about a
// kilobyte whatever the file holds: names are compared as they arrive and a
// value keeps only its first kTextLimit characters. It never allocates.
#ifndef QUVANE_PLATFORM_POSIX_PROFILE_SCANNER_H
#define QUVANE_PLATFORM_POSIX_PROFILE_SCANNER_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quvane::platform {

// A name of the file (section or key) compared with the wanted one while its
// characters arrive: blanks before and after the name do not count, a NUL
// ends it there (the Windows call keeps names as C strings), case is ignored.
class NameMatcher {
 public:
  void Start(std::string_view wanted);
  void Add(uint16_t c);
  bool Matches() const { return cut_ ? matchAtCut_ : matchAtLastNonBlank_; }

 private:
  std::string_view wanted_;
  std::size_t length_ = 0;  // characters since the first non-blank, up to wanted_.size() + 1
  bool started_ = false;
  bool prefixMatches_ = true;
  bool matchAtLastNonBlank_ = false;
  bool cut_ = false;
  bool matchAtCut_ = false;
};

// The value after '=': its first characters, its length and its last
// character, which decide what the Windows call makes of it.
class ValueCapture {
 public:
  void Start();
  void Add(uint16_t c);
  // The line ended: blanks at its end are no part of the value.
  void EndOfLine();
  uint32_t Result(uint32_t fallback) const;
  // The value as text, as GetPrivateProfileStringA gives it: a pair of equal
  // quotes around it removed, cut to size - 1 bytes and NUL-ended (a unit
  // past one byte, from a UTF-16 file, as '?'); its length.
  std::size_t Text(char* out, std::size_t size) const;

  // The Windows call reads an integer's value into 30 characters: 29 and a NUL.
  static constexpr std::size_t kRead = 29;
  // The longest text value kept.
  static constexpr std::size_t kTextLimit = 260;

 private:
  void Append(uint16_t c, uint64_t count);

  uint16_t first_[kTextLimit + 1];  // one more: the character after an opening quote
  uint64_t length_ = 0;
  uint64_t pendingBlanks_ = 0;
  uint16_t last_ = 0;
  bool started_ = false;
  bool cut_ = false;
};

class ProfileScanner {
 public:
  ProfileScanner(const char* section, const char* key, int32_t defaultValue);
  // The next bytes of the file. False once the result is known: the rest of
  // the file need not be read.
  bool Feed(const char* bytes, std::size_t n);
  // The result: after the last Feed, or as soon as one returned false.
  uint32_t Finish();
  // After Finish: whether the key was found with a value, and that value.
  bool Found() const { return found_; }
  const ValueCapture& FoundValue() const { return foundValue_; }

 private:
  enum class Encoding { kUndecided, kBytes, kUtf16Le, kUtf16Be };
  enum class Section { kSearching, kWanted, kDone };

  void Decide(bool atEnd);
  void Unit(uint16_t c);
  void EndLine();
  void StartLine();

  std::string_view section_;
  std::string_view key_;
  uint32_t fallback_;
  uint32_t result_;
  Section state_;
  bool found_ = false;
  ValueCapture foundValue_;

  Encoding encoding_ = Encoding::kUndecided;
  unsigned char head_[3];
  std::size_t headLength_ = 0;
  int oddByte_ = -1;  // the first byte of a UTF-16 unit split between two pieces

  // The line being read.
  bool lineStarted_ = false;
  bool bracketLine_ = false;
  bool closed_ = false;  // a ']' after the opening '['
  bool sectionMatches_ = false;  // the name up to the latest ']'
  bool inValue_ = false;
  NameMatcher sectionName_;
  NameMatcher keyName_;
  ValueCapture value_;
};

// The integer of key in section of an initialisation file whose contents are
// given, by the rules of GetPrivateProfileIntA; defaultValue when the section
// or key is missing or the value is empty.
uint32_t ParseProfileInt(std::string_view contents, const char* section, const char* key, int32_t defaultValue);

}  // namespace quvane::platform

#endif
