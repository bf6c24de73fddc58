// Reads a fuzz input as a stream of small values; past the end every read
// gives zero (or an empty string), so a target never runs off its input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace Brask::Fuzz {

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool more() const { return at < size; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  // Up to `n` raw bytes.
  std::string bytes(std::size_t n) {
    n = std::min(n, size - at);
    std::string out(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return out;
  }
  // Four bytes, most significant first.
  std::uint32_t word() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | byte();
    return v;
  }
  // Eight bytes, least significant first.
  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t(byte()) << (8 * i);
    return v;
  }
  // Four bytes, least significant first, as the bits of a float (NaN and infinities included).
  float f32() {
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= std::uint32_t{byte()} << (8 * i);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  // A length byte (up to `max`), then that many UTF-16 code units, high byte first.
  std::u16string units(std::size_t max) {
    std::u16string out;
    const std::size_t n = byte() % (max + 1);
    for (std::size_t i = 0; i < n; ++i) {
      const auto high = byte();
      out += char16_t(high << 8 | byte());
    }
    return out;
  }
};

}  // namespace Brask::Fuzz
