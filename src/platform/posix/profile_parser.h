// The parser behind the POSIX GetPrivateProfileInt, on contents in memory.
#ifndef QUVANE_PLATFORM_POSIX_PROFILE_PARSER_H
#define QUVANE_PLATFORM_POSIX_PROFILE_PARSER_H

#include <cstdint>
#include <string_view>

namespace quvane::platform {

// The integer of key in section of an initialisation file whose contents are
// given, by the rules of GetPrivateProfileIntA; defaultValue when the section
// or key is missing or the value is empty.
uint32_t ParseProfileInt(std::string_view contents, const char* section, const char* key, int32_t defaultValue);

}  // namespace quvane::platform

#endif
