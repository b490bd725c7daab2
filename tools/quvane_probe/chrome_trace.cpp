/*
 * Builds trace JSON by appending text to one string. The head opens the document and its event
 * array and writes the name records; each event then adds its own leading comma, and the tail
 * closes the array and the object. Names pass through JsonString, which first repairs their UTF-8
 * and then escapes them. The pieces must be joined in that order to form valid JSON.
 */
#include "chrome_trace.h"

#include <cstdio>
#include <string_view>

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t Utf8Length(const std::string& s, size_t i) {
  // Plain char may be signed, which would make the comparisons with values from 0x80 up fail.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  // The lead byte gives the length. C0 and C1 could only start overlong forms and F5 upwards lies
  // beyond Unicode, so they count as invalid, as does a stray continuation byte.
  const size_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  const unsigned char b1 = byte(i + 1);
  // Overlong forms, UTF-16 surrogates and code points above U+10FFFF.
  if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 >= 0xA0) || (b == 0xF0 && b1 < 0x90) ||
      (b == 0xF4 && b1 >= 0x90)) {
    return 0;
  }
  return n;
}

// Integer arithmetic keeps each digit, where a double would lose some on large times: 1234567
// becomes 1234.567 and 5 becomes 0.005.
std::string Microseconds(uint64_t ns) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%llu.%03u", static_cast<unsigned long long>(ns / 1000),
                static_cast<unsigned>(ns % 1000));
  return buffer;
}

}  // namespace

std::string ValidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = static_cast<unsigned char>(text[i]) < 0x80 ? 1 : Utf8Length(text, i);
    out += n ? std::string_view(text).substr(i, n) : std::string_view("\xef\xbf\xbd");
    // After an invalid byte only that byte is skipped, so a valid character right behind it
    // survives. The surrogate ED A0 80 thus becomes three replacement characters.
    i += n ? n : 1;
  }
  return out;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char ch : ValidUtf8(text)) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string ChromeTraceHead(const std::string& processName, uint32_t pid, const std::vector<TraceThread>& threads,
                            const std::string& otherData) {
  const std::string process = std::to_string(pid);
  std::string json = "{\"displayTimeUnit\":\"ns\",";
  // Inserted unescaped, so the caller must pass finished JSON members without the surrounding
  // braces.
  if (!otherData.empty()) json += "\"otherData\":{" + otherData + "},\n";
  json += "\"traceEvents\":[\n";
  json += "{\"ph\":\"M\",\"pid\":" + process + ",\"tid\":" + process +
          ",\"name\":\"process_name\",\"args\":{\"name\":" + JsonString(processName) + "}}";
  for (const TraceThread& t : threads) {
    json += ",\n{\"ph\":\"M\",\"pid\":" + process + ",\"tid\":" + std::to_string(t.tid) +
            ",\"name\":\"thread_name\",\"args\":{\"name\":" + JsonString(t.name) + "}}";
  }
  return json;
}

void AppendChromeTraceEvent(std::string& json, uint32_t pid, const TraceEvent& e) {
  // The comma comes first because the head already holds at least the process record. A zero
  // duration makes an instant event, which takes a thread scope in place of a dur member.
  json += ",\n{\"name\":" + JsonString(e.name) + ",\"ph\":\"" + (e.durationNs ? "X" : "i") + "\",\"ts\":" +
          Microseconds(e.startNs);
  json += e.durationNs ? ",\"dur\":" + Microseconds(e.durationNs) : std::string(",\"s\":\"t\"");
  json += ",\"pid\":" + std::to_string(pid) + ",\"tid\":" + std::to_string(e.tid) + ",\"args\":{\"code\":" +
          std::to_string(e.code) + ",\"data\":" + std::to_string(e.data) + "}}";
}

std::string RenderChromeTrace(const std::string& processName, uint32_t pid, const std::vector<TraceThread>& threads,
                              const std::vector<TraceEvent>& events, const std::string& otherData) {
  std::string json = ChromeTraceHead(processName, pid, threads, otherData);
  for (const TraceEvent& e : events) AppendChromeTraceEvent(json, pid, e);
  return json + kChromeTraceTail;
}
