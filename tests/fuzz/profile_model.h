// A reference reader of initialisation files, written from the rules alone,
// the way the Windows call goes about it: the whole file decoded, split into
// lines, a table of sections and keys built, then one lookup.
// - Encoding: a UTF-8 byte-order mark is dropped; one of UTF-16 (either byte
//   order) makes the rest 16-bit units (an odd last byte is dropped); else bytes.
// - Lines end at CR or LF. Blanks (tab to CR, ^Z, space) around a line do not count.
// - A line starting with '[' that has a ']' opens a section named by what lies
//   between, up to the last ']', blanks around it dropped. Lines before the
//   first section belong to a section with an empty name.
// - Any other non-empty line is a key: its name is what comes before the first
//   '=' (or the whole line), blanks after it dropped; its value what comes
//   after, blanks before it dropped. Names and values are C strings: a NUL ends them.
// - The lookup takes the first section of the wanted name, and in it the
//   first key of the wanted name (ASCII case ignored, the wanted names' own
//   blanks dropped). No such key, or a key without '=': the default.
// - The value: a pair of equal quotes ('"' or '\'') around it is dropped when
//   the value without its opening quote has at most 30 characters (else only
//   the opening one is); 29 characters of the rest count. None: the default.
//   Else leading characters up to ' ' are skipped, an optional sign taken,
//   "0x", "0o", "0b" give base 16, 8, 2, else base 10; digits (letters of
//   either case above 9) up to the first one outside the base, modulo 2^32.
#ifndef QUVANE_TESTS_FUZZ_PROFILE_MODEL_H
#define QUVANE_TESTS_FUZZ_PROFILE_MODEL_H

#include <cstdint>
#include <string>
#include <vector>

namespace quvane::fuzz {

using ModelText = std::u16string;

inline bool ModelBlank(char16_t c) { return (c >= 0x09 && c <= 0x0d) || c == 0x1a || c == 0x20; }

inline ModelText ModelDecode(const std::string& bytes) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  ModelText units;
  if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    for (std::size_t i = 3; i < bytes.size(); ++i) units += static_cast<char16_t>(byte(i));
  } else if (bytes.size() >= 2 && ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
    const bool little = byte(0) == 0xFF;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      units += static_cast<char16_t>(little ? byte(i) | byte(i + 1) << 8 : byte(i) << 8 | byte(i + 1));
    }
  } else {
    for (std::size_t i = 0; i < bytes.size(); ++i) units += static_cast<char16_t>(byte(i));
  }
  return units;
}

inline ModelText ModelTrim(const ModelText& s) {
  std::size_t first = 0;
  std::size_t last = s.size();
  while (first < last && ModelBlank(s[first])) ++first;
  while (last > first && ModelBlank(s[last - 1])) --last;
  return s.substr(first, last - first);
}

inline ModelText ModelCString(const ModelText& s) { return s.substr(0, s.find(char16_t{0})); }

inline bool ModelSameName(const ModelText& a, const ModelText& b) {
  auto lower = [](char16_t c) { return c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

inline uint32_t ModelInteger(const ModelText& s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] <= ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  uint64_t base = 10;
  if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'o' || s[i + 1] == 'b')) {
    base = s[i + 1] == 'x' ? 16 : s[i + 1] == 'o' ? 8 : 2;
    i += 2;
  }
  uint64_t n = 0;  // kept below 2^32
  for (; i < s.size(); ++i) {
    const char16_t c = s[i];
    uint64_t digit = 99;
    if (c >= '0' && c <= '9') digit = static_cast<uint64_t>(c - '0');
    if (c >= 'a' && c <= 'z') digit = static_cast<uint64_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'Z') digit = static_cast<uint64_t>(c - 'A' + 10);
    if (digit >= base) break;
    n = (n * base + digit) % (uint64_t{1} << 32);
  }
  if (negative) n = ((uint64_t{1} << 32) - n) % (uint64_t{1} << 32);
  return static_cast<uint32_t>(n);
}

struct ModelKey {
  ModelText name;
  bool hasValue;
  ModelText value;
};

struct ModelSection {
  ModelText name;
  std::vector<ModelKey> keys;
};

inline std::vector<ModelSection> ModelLoad(const ModelText& text) {
  std::vector<ModelSection> sections(1);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(u"\r\n", start);
    if (end == ModelText::npos) end = text.size();
    const ModelText line = ModelTrim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    const std::size_t close = line.rfind(u']');
    if (line[0] == '[' && close != ModelText::npos && close > 0) {
      sections.push_back({ModelCString(ModelTrim(line.substr(1, close - 1))), {}});
      continue;
    }
    const std::size_t equals = line.find(u'=');
    ModelKey key{ModelCString(ModelTrim(line.substr(0, equals))), equals != ModelText::npos, {}};
    if (key.hasValue) key.value = ModelCString(ModelTrim(line.substr(equals + 1)));
    sections.back().keys.push_back(key);
  }
  return sections;
}

inline ModelText ModelWide(const std::string& s) { return ModelTrim(ModelText(s.begin(), s.end())); }

inline uint32_t ModelProfileInt(const std::string& contents, const std::string& section, const std::string& key,
                                int32_t defaultValue) {
  const auto fallback = static_cast<uint32_t>(defaultValue);
  for (const ModelSection& s : ModelLoad(ModelDecode(contents))) {
    if (!ModelSameName(s.name, ModelWide(section))) continue;
    for (const ModelKey& k : s.keys) {
      if (!ModelSameName(k.name, ModelWide(key))) continue;
      if (!k.hasValue) return fallback;
      ModelText v = k.value;
      std::size_t limit = 29;
      if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) {
        v.erase(0, 1);
        if (v.size() <= 30) limit = std::min<std::size_t>(v.size(), 29) - 1;
      }
      v = v.substr(0, limit);
      return v.empty() ? fallback : ModelInteger(v);
    }
    return fallback;
  }
  return fallback;
}

}  // namespace quvane::fuzz

#endif
