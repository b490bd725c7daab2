// A small strict JSON reader (RFC 8259) for checking the probe's output.
#ifndef QUVANE_TESTS_PROBE_JSON_VALUE_H
#define QUVANE_TESTS_PROBE_JSON_VALUE_H

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct JsonMember;

struct JsonValue {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  Type type = Type::kNull;
  bool boolean = false;
  std::string text;  // a string's decoded UTF-8, or a number as written
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;  // in document order

  // The member named key, or null.
  const JsonValue* Find(const std::string& key) const;
};

struct JsonMember {
  std::string name;
  JsonValue value;
};

// The value of a whole document, or nothing with error set (position and reason).
std::optional<JsonValue> ParseJson(const std::string& document, std::string& error);

// A number written with at most three decimals, scaled by 1000 exactly
// ("12.5" gives 12500); nothing for other forms.
std::optional<long long> Thousandths(const JsonValue& number);

#endif
