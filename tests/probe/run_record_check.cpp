/*
 * Walks the run record's members in a fixed order and stops at the first one that is absent, of
 * the wrong type or out of range, leaving its message in error and returning false. Typed does the
 * lookups, and the other helpers judge a value by its text without converting it.
 */
#include "run_record_check.h"

#include <cctype>

namespace {

// A null object gives null, as a wrong type does, so lookups can be chained and tested once at the
// end: with no tool object, toolName is null too.
const JsonValue* Typed(const JsonValue* object, const char* key, JsonValue::Type type) {
  const JsonValue* v = object ? object->Find(key) : nullptr;
  return v && v->type == type ? v : nullptr;
}

// Looks for a character other than '0' and '.': "0.00" has none and fails, "0.5" passes by its 5.
bool PositiveNumber(const JsonValue* object, const char* key) {
  const JsonValue* v = Typed(object, key, JsonValue::Type::kNumber);
  return v && !v->text.empty() && v->text[0] != '-' && v->text.find_first_not_of("0.") != std::string::npos;
}

// 2026-12-25T11:20:05.123Z: digits where the pattern has 9.
bool IsUtcTime(const std::string& text) {
  const std::string pattern = "9999-99-99T99:99:99.999Z";
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // The cast matters because isdigit is undefined for negative char values.
    if (pattern[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i]) return false;
  }
  return true;
}

}  // namespace

bool CheckRunRecord(const JsonValue& root, std::string& error) {
  using T = JsonValue::Type;
  const JsonValue* version = Typed(&root, "fileVersion", T::kNumber);
  if (!version || version->text != "1") return error = "no fileVersion 1", false;
  const JsonValue* tool = Typed(&root, "tool", T::kObject);
  const JsonValue* toolName = Typed(tool, "name", T::kString);
  if (!toolName || toolName->text != "quvane-probe" || !Typed(tool, "version", T::kString)) {
    return error = "no tool name and version", false;
  }
  const JsonValue* cmdline = Typed(&root, "cmdline", T::kString);
  if (!cmdline || cmdline->text.find("quvane-probe") == std::string::npos) return error = "no cmdline", false;
  const JsonValue* start = Typed(&root, "startTime", T::kString);
  const JsonValue* end = Typed(&root, "endTime", T::kString);
  if (!start || !end || !IsUtcTime(start->text) || !IsUtcTime(end->text)) {
    return error = "startTime or endTime not ISO 8601 UTC", false;
  }
  // Both texts have the same fixed width with the largest unit first, so string order is time
  // order. Equal times pass.
  if (end->text < start->text) return error = "endTime before startTime", false;
  const JsonValue* library = Typed(&root, "library", T::kObject);
  // Find rather than Typed, since two types are accepted here: string or null.
  const JsonValue* libraryVersion = library ? library->Find("version") : nullptr;
  if (!Typed(library, "path", T::kString) || !libraryVersion ||
      (libraryVersion->type != T::kString && libraryVersion->type != T::kNull)) {
    return error = "no library path and version", false;
  }
  const JsonValue* counter = Typed(&root, "counter", T::kObject);
  if (!Typed(counter, "source", T::kString) || !PositiveNumber(counter, "frequencyHz")) {
    return error = "no counter source and frequency", false;
  }
  const JsonValue* sysinfo = Typed(&root, "sysinfo", T::kObject);
  for (const char* key : {"sysname", "nodename", "release", "version", "machine"}) {
    if (!Typed(sysinfo, key, T::kString)) return error = std::string("no sysinfo ") + key, false;
  }
  if (!PositiveNumber(sysinfo, "processors")) return error = "no sysinfo processors", false;
  return true;
}
