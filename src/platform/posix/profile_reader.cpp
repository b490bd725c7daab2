// GetPrivateProfileIntA for POSIX: the same rules as the Windows call.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/posix/profile_parser.h"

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

// The first line of rest, without its '\n' and cut at kMaxLine; rest moves past it.
std::string_view TakeLine(std::string_view& rest) {
  const std::size_t newline = rest.find('\n');
  std::string_view line = rest.substr(0, newline);
  rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
  return line.substr(0, kMaxLine);
}

// No initialisation file comes near this; reading stops here, so a huge file
// costs bounded time and memory.
constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;

// The file up to kMaxFileBytes, or what could be read of it before an error.
std::string ReadFile(std::FILE* file) {
  std::string contents;
  char buffer[4096];
  for (std::size_t n; contents.size() < kMaxFileBytes && (n = std::fread(buffer, 1, sizeof buffer, file)) != 0;) {
    contents.append(buffer, n);
  }
  return contents;
}

}  // namespace

uint32_t ParseProfileInt(std::string_view contents, const char* section, const char* key, int32_t defaultValue) {
  bool inSection = false;
  while (!contents.empty()) {
    const std::string_view text = Trim(TakeLine(contents));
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
    return value.empty() ? static_cast<uint32_t>(defaultValue) : ParseInteger(value);
  }
  return static_cast<uint32_t>(defaultValue);
}

// Only a regular file is read. It is opened without blocking, so a FIFO or a
// device named as the file gives the default instead of a hang.
uint32_t GetPrivateProfileInt(const char* section, const char* key, int32_t defaultValue, const char* path) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return static_cast<uint32_t>(defaultValue);
  struct stat status;
  std::FILE* file = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? fdopen(fd, "rb") : nullptr;
  if (!file) {
    close(fd);
    return static_cast<uint32_t>(defaultValue);
  }
  const std::string contents = ReadFile(file);
  std::fclose(file);
  return ParseProfileInt(contents, section, key, defaultValue);
}

std::string ConfigurationFilePath() {
  const char* path = std::getenv("ZX_RT_INI");
  return path && *path ? std::string(path) : std::string("/etc/zx-rt.ini");
}

}  // namespace quvane::platform
