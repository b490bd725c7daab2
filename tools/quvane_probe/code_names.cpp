/*
 * Reads a text table that gives log codes their names and looks codes up in it. Load reads the
 * whole file and hands it to Parse, which takes one code and name per line, skipping blank lines
 * and # comments. Parse and Name both mask out the ring bits, so a code finds its name whichever
 * ring it was read from.
 */
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "log_export.h"
#include "log_export_formats.h"

namespace {

// The merged read puts the ring index into these bits, so the writer's code
// never holds them.
constexpr uint32_t kRingBits = 0xFF00;

// Counting the carriage return as blank lets files with CRLF line ends parse alike.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A code at the start of line, decimal or 0x-hex, followed by a blank; the
// rest of the line after it.
bool ParseCode(std::string_view line, uint32_t* code, std::string_view* rest) {
  int base = 10;
  if (line.size() > 2 && line[0] == '0' && (line[1] == 'x' || line[1] == 'X')) {
    base = 16;
    line.remove_prefix(2);
  }
  // from_chars rejects a sign and reports values beyond 32 bits, such as 4294967296, as an error.
  const auto [end, status] = std::from_chars(line.data(), line.data() + line.size(), *code, base);
  if (status != std::errc() || (end != line.data() + line.size() && !IsBlank(*end))) return false;
  *rest = line.substr(static_cast<size_t>(end - line.data()));
  return true;
}

}  // namespace

bool CodeNames::Parse(std::string_view text, const std::string& name, std::string* error) {
  // Emptied first, so after an error the table holds just the entries before the faulty line.
  names_.clear();
  size_t lineNumber = 0;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    const std::string_view line = Trimmed(text.substr(0, newline));
    // The last line may lack a newline; the rest of the text is then consumed.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    ++lineNumber;
    if (line.empty() || line.front() == '#') continue;
    const std::string where = name + ":" + std::to_string(lineNumber) + ": ";
    uint32_t code;
    std::string_view rest;
    if (!ParseCode(line, &code, &rest)) {
      *error = where + "a line starts with a code (decimal or 0x-hex, at most 32 bits) then a blank";
      return false;
    }
    const std::string_view codeName = Trimmed(rest);
    if (codeName.empty()) {
      *error = where + "the code has no name";
      return false;
    }
    // Codes differing only in bits 8-15 collide: 0x1234 and 0x34 are both stored as 0x34.
    if (!names_.emplace(code & ~kRingBits, std::string(codeName)).second) {
      *error = where + "the code is named twice (bits 8-15 are ignored)";
      return false;
    }
  }
  return true;
}

bool CodeNames::Load(const std::string& path, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  // fread returns 0 at the end and on failure alike, so the stream is asked which it was before it
  // is closed.
  const bool readError = std::ferror(file) != 0;
  std::fclose(file);
  if (readError) {
    *error = path + ": cannot be read";
    return false;
  }
  return Parse(text, path, error);
}

std::string CodeNames::Name(uint32_t code) const {
  const auto found = names_.find(code & ~kRingBits);
  if (found != names_.end()) return found->second;
  std::string hex;
  // An unnamed code is shown in full, ring bits included.
  AppendHex32(hex, code);
  return hex;
}
