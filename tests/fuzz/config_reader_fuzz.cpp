// The POSIX configuration reader on arbitrary file contents: it returns the
// default or a value, never reads outside the contents (AddressSanitizer
// watches the exact-size input), and agrees with ModelProfileInt. The first
// bytes choose the section, the key and the default; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "platform/posix/profile_parser.h"
#include "profile_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quvane::fuzz;
  static const char* const kNames[] = {"SystemSettings", "TimingEngineLogSize", "systemsettings", "a", ""};
  constexpr uint32_t kNameCount = sizeof kNames / sizeof kNames[0];
  FuzzInput input(data, size);
  const uint8_t choice = input.U8();
  const char* section = (choice & 0x80) ? kNames[(choice >> 4) % kNameCount] : "SystemSettings";
  const char* key = (choice & 0x08) ? kNames[choice % kNameCount] : "TimingEngineLogSize";
  const auto defaultValue = static_cast<int32_t>((choice & 0x40) ? input.U32() : 5000u);
  const std::string_view contents = input.Rest();
  const uint32_t result = quvane::platform::ParseProfileInt(contents, section, key, defaultValue);
  const uint32_t expected = ModelProfileInt(std::string(contents), section, key, defaultValue);
  FUZZ_CHECK(result == expected, "section \"%s\", key \"%s\", default %d: got %u, expected %u", section, key,
             defaultValue, result, expected);
  return 0;
}
