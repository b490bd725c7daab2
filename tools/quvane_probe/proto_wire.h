// Protobuf's wire format, as much as a trace writer needs: varint fields and
// length-delimited fields (strings and nested messages) appended to bytes.
#ifndef QUVANE_PROBE_PROTO_WIRE_H
#define QUVANE_PROBE_PROTO_WIRE_H

#include <cstdint>
#include <string>
#include <string_view>

inline void PutVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>(value | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

// A field's key: its number and wire type (0 varint, 2 length-delimited).
inline void PutVarintField(std::string& out, uint32_t field, uint64_t value) {
  PutVarint(out, uint64_t{field} << 3);
  PutVarint(out, value);
}

inline void PutBytesField(std::string& out, uint32_t field, std::string_view bytes) {
  PutVarint(out, uint64_t{field} << 3 | 2);
  PutVarint(out, bytes.size());
  out += bytes;
}

#endif
