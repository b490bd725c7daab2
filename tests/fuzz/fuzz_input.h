// Reads a fuzz input as a stream of small integers; an exhausted input reads
// as zeros, so every byte string is a valid, finite sequence of operations.
#ifndef QUVANE_TESTS_FUZZ_FUZZ_INPUT_H
#define QUVANE_TESTS_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quvane::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool Empty() const { return offset_ >= size_; }
  std::size_t Remaining() const { return Empty() ? 0 : size_ - offset_; }

  uint8_t U8() { return Empty() ? 0 : data_[offset_++]; }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{U8()} << (8 * i);
    return v;
  }
  uint64_t U64() { return U32() | (uint64_t{U32()} << 32); }
  // A value below bound (bound > 0).
  uint32_t Below(uint32_t bound) { return bound <= 256 ? U8() % bound : U32() % bound; }

  // A 64-bit value biased towards the edges where time arithmetic turns:
  // small values, the words next to 2^32, the negative and the never values.
  uint64_t Time() {
    switch (U8() & 7) {
      case 0: return U8();
      case 1: return uint64_t{U32()};
      case 2: return (uint64_t{0xFFFFFFFFu} << 32) | U32();
      case 3: return (uint64_t{0xFFFFFFFEu} << 32) | U32();
      case 4: return (uint64_t{U8()} << 32) | (0xFFFFFFFFu - U8());
      default: return U64();
    }
  }

  // The rest of the input, as text.
  std::string_view Rest() {
    const std::size_t start = Empty() ? size_ : offset_;
    offset_ = size_;
    return {reinterpret_cast<const char*>(data_) + start, size_ - start};
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

}  // namespace quvane::fuzz

#endif
