// A reference reader of initialisation files, written from the rules alone:
// lines end at '\n' and count their first 4096 characters; blanks (space, tab,
// CR, VT, FF) around a line, a name or a value do not count; a line starting
// with ';' is a comment; "[name]" opens a section (up to the last ']', no ']':
// no section); in the wanted section the first line whose name (up to the first
// '=', or the whole line) is the key decides: its value, unquoted when a pair
// of equal quotes encloses it, is an optional sign, then decimal digits or "0x"
// and hex digits up to the first other character, modulo 2^32 (no digit: 0);
// an empty value or no '=' gives the default, as does a missing section or key.
// Names compare without regard to ASCII case.
#ifndef QUVANE_TESTS_FUZZ_PROFILE_MODEL_H
#define QUVANE_TESTS_FUZZ_PROFILE_MODEL_H

#include <cstdint>
#include <string>
#include <vector>

namespace quvane::fuzz {

inline bool ModelBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

inline std::string ModelTrim(const std::string& s) {
  std::size_t first = 0;
  std::size_t last = s.size();
  while (first < last && ModelBlank(s[first])) ++first;
  while (last > first && ModelBlank(s[last - 1])) --last;
  return s.substr(first, last - first);
}

inline char ModelLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool ModelSameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ModelLower(a[i]) != ModelLower(b[i])) return false;
  }
  return true;
}

inline uint32_t ModelInteger(const std::string& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
  uint64_t base = 10;
  if (i + 1 < value.size() && value[i] == '0' && value[i + 1] == 'x') {
    base = 16;
    i += 2;
  }
  uint64_t n = 0;  // kept below 2^32
  for (; i < value.size(); ++i) {
    const char c = value[i];
    uint64_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint64_t>(c - '0');
    } else if (base == 16 && ModelLower(c) >= 'a' && ModelLower(c) <= 'f') {
      digit = static_cast<uint64_t>(ModelLower(c) - 'a' + 10);
    } else {
      break;
    }
    n = (n * base + digit) % (uint64_t{1} << 32);
  }
  if (negative) n = ((uint64_t{1} << 32) - n) % (uint64_t{1} << 32);
  return static_cast<uint32_t>(n);
}

inline std::vector<std::string> ModelLines(const std::string& contents) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;
  for (char c : contents) {
    open = true;
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
      open = false;
    } else if (line.size() < 4096) {
      line += c;
    }
  }
  if (open) lines.push_back(line);
  return lines;
}

inline uint32_t ModelProfileInt(const std::string& contents, const std::string& section, const std::string& key,
                                int32_t defaultValue) {
  const auto fallback = static_cast<uint32_t>(defaultValue);
  bool inSection = false;
  for (const std::string& raw : ModelLines(contents)) {
    const std::string line = ModelTrim(raw);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const std::size_t close = line.find_last_of(']');
      inSection = close != std::string::npos && ModelSameName(ModelTrim(line.substr(1, close - 1)), section);
      continue;
    }
    if (!inSection) continue;
    const std::size_t equals = line.find('=');
    const std::string name = ModelTrim(equals == std::string::npos ? line : line.substr(0, equals));
    if (!ModelSameName(name, key)) continue;
    if (equals == std::string::npos) return fallback;
    std::string value = ModelTrim(line.substr(equals + 1));
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
      value = ModelTrim(value.substr(1, value.size() - 2));
    }
    return value.empty() ? fallback : ModelInteger(value);
  }
  return fallback;
}

}  // namespace quvane::fuzz

#endif
