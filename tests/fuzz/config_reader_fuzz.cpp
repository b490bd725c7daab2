// The POSIX configuration reader on arbitrary file contents: it returns the
// default or a value, never reads outside the contents (AddressSanitizer
// watches the exact-size input), gives the same result whatever pieces the
// file comes in, and agrees with ModelProfileInt. The first bytes choose the
// section, the key, the default and the size of the pieces; the rest is the file.
// The limit on the file's size is the file reader's, applied before any of
// it reaches the parser, so neither the parser nor the model knows it (the
// config tests read files at and past it).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "platform/posix/profile_scanner.h"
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
  const std::size_t piece = 1 + input.U8() % 7;
  const std::string_view contents = input.Rest();

  const uint32_t whole = quvane::platform::ParseProfileInt(contents, section, key, defaultValue);
  quvane::platform::ProfileScanner scanner(section, key, defaultValue);
  for (std::size_t at = 0; at < contents.size() && scanner.Feed(contents.data() + at, std::min(piece, contents.size() - at));)
    at += piece;
  const uint32_t inPieces = scanner.Finish();
  const uint32_t expected = ModelProfileInt(std::string(contents), section, key, defaultValue);
  FUZZ_CHECK(whole == expected, "section \"%s\", key \"%s\", default %d: got %u, expected %u", section, key,
             defaultValue, whole, expected);
  FUZZ_CHECK(inPieces == whole, "in pieces of %zu: got %u, whole %u", piece, inPieces, whole);
  return 0;
}
