// GetPrivateProfileIntA for POSIX: the same rules as the Windows call.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace quvane::platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

int DigitValue(char c, uint32_t base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v >= 0 && static_cast<uint32_t>(v) < base ? v : -1;
}

// Optional sign, then decimal digits or 0x and hex digits, up to the first
// other character; modulo 2^32. No digit at all gives 0.
uint32_t ParseInteger(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  uint32_t base = 10;
  if (s.size() >= 2 && s[0] == '0' && s[1] == 'x') {  // lower-case x only, as on Windows
    base = 16;
    s.remove_prefix(2);
  }
  uint32_t value = 0;
  for (char c : s) {
    const int digit = DigitValue(c, base);
    if (digit < 0) break;
    value = value * base + static_cast<uint32_t>(digit);
  }
  return negative ? 0u - value : value;
}

// Lines longer than this are cut there: the rest of such a line is skipped.
constexpr std::size_t kMaxLine = 4096;

// Reads one line into line; false at the end of the file or on a read error.
bool ReadLine(std::FILE* file, std::string& line) {
  line.clear();
  bool any = false;
  for (int c; (c = std::fgetc(file)) != EOF;) {
    any = true;
    if (c == '\n') return true;
    if (line.size() < kMaxLine) line.push_back(static_cast<char>(c));
  }
  return any && !std::ferror(file);
}

}  // namespace

uint32_t GetPrivateProfileInt(const char* section, const char* key, int32_t defaultValue, const char* path) {
  const uint32_t fallback = static_cast<uint32_t>(defaultValue);
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return fallback;
  uint32_t result = fallback;
  bool inSection = false;
  std::string line;
  while (ReadLine(file, line)) {
    const std::string_view text = Trim(line);
    if (text.empty() || text.front() == ';') continue;
    if (text.front() == '[') {
      const std::size_t close = text.rfind(']');
      inSection = close != std::string_view::npos && SameName(Trim(text.substr(1, close - 1)), section);
      continue;
    }
    if (!inSection) continue;
    const std::size_t equals = text.find('=');
    if (!SameName(Trim(text.substr(0, equals)), key)) continue;
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view{} : Trim(Unquote(Trim(text.substr(equals + 1))));
    if (!value.empty()) result = ParseInteger(value);
    break;
  }
  std::fclose(file);
  return result;
}

std::string ConfigurationFilePath() {
  const char* path = std::getenv("ZX_RT_INI");
  return path && *path ? std::string(path) : std::string("/etc/zx-rt.ini");
}

}  // namespace quvane::platform
