// Little-endian reads and writes of fixed-width integers over byte buffers.
// Every wire and file format of the system goes through these, never pointer casts.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Brask {

// Reads from a borrowed buffer; every read checks what is left, so a short
// buffer gives nothing instead of reading past its end.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    ByteReader(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return bytes_.size() - pos_; }
    bool at_end() const { return pos_ == bytes_.size(); }

    template <typename T>
    std::optional<T> read() {
        static_assert(std::is_integral_v<T>, "integers only");
        using U = std::make_unsigned_t<T>;
        if (remaining() < sizeof(T)) return std::nullopt;
        U value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) value = U(value | (U(bytes_[pos_ + i]) << (8 * i)));
        pos_ += sizeof(T);
        return static_cast<T>(value);
    }

    std::optional<std::uint8_t> u8() { return read<std::uint8_t>(); }
    std::optional<std::uint16_t> u16() { return read<std::uint16_t>(); }
    std::optional<std::uint32_t> u32() { return read<std::uint32_t>(); }
    std::optional<std::uint64_t> u64() { return read<std::uint64_t>(); }
    std::optional<std::int32_t> i32() { return read<std::int32_t>(); }
    std::optional<std::int64_t> i64() { return read<std::int64_t>(); }

    std::optional<double> f64() { return read_float<double, std::uint64_t>(); }
    std::optional<float> f32() { return read_float<float, std::uint32_t>(); }

    // The next `count` bytes as a view into the buffer.
    std::optional<std::span<const std::uint8_t>> bytes(std::size_t count) {
        if (remaining() < count) return std::nullopt;
        auto out = bytes_.subspan(pos_, count);
        pos_ += count;
        return out;
    }

    bool skip(std::size_t count) {
        if (remaining() < count) return false;
        pos_ += count;
        return true;
    }

private:
    // Floats travel as the integer holding their bits.
    template <typename F, typename Bits>
    std::optional<F> read_float() {
        auto bits = read<Bits>();
        if (!bits) return std::nullopt;
        return std::bit_cast<F>(*bits);
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// Appends to a byte vector that it does not own.
class ByteWriter {
public:
    explicit ByteWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    template <typename T>
    void write(T value) {
        static_assert(std::is_integral_v<T>, "integers only");
        using U = std::make_unsigned_t<T>;
        U bits = static_cast<U>(value);
        for (std::size_t i = 0; i < sizeof(T); ++i) out_.push_back(std::uint8_t(bits >> (8 * i)));
    }

    void u8(std::uint8_t v) { write(v); }
    void u16(std::uint16_t v) { write(v); }
    void u32(std::uint32_t v) { write(v); }
    void u64(std::uint64_t v) { write(v); }
    void i32(std::int32_t v) { write(v); }
    void i64(std::int64_t v) { write(v); }
    void f64(double v) { write(std::bit_cast<std::uint64_t>(v)); }
    void f32(float v) { write(std::bit_cast<std::uint32_t>(v)); }
    // Grows the vector, then copies: GCC 12 misreads the inlined range insert as an
    // overflow (-Wstringop-overflow) when the vector starts empty.
    void bytes(std::span<const std::uint8_t> data) { append(data.data(), data.size()); }
    void bytes(std::string_view text) { append(text.data(), text.size()); }

private:
    void append(const void* data, std::size_t size) {
        if (size == 0) return;
        const std::size_t at = out_.size();
        out_.resize(at + size);
        std::memcpy(out_.data() + at, data, size);
    }

    std::vector<std::uint8_t>& out_;
};

}  // namespace Brask
