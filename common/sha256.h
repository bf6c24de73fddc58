// SHA-256 (FIPS 180-4), HMAC-SHA256 (RFC 2104) and lowercase hex digests,
// shared by the mod, the client runtime and the guardian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Brask {

using Sha256Digest = std::array<std::uint8_t, 32>;

// One hasher for one message: update() any number of times, then finish().
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = default;
    Sha256& operator=(const Sha256&) = default;
    void update(const void* data, std::size_t size);
    void update(std::span<const std::uint8_t> bytes) { update(bytes.data(), bytes.size()); }
    void update(std::string_view text) { update(text.data(), text.size()); }
    Sha256Digest finish();

    // The FIPS 180-4 compression of `count` consecutive 64-byte blocks.
    static void transform(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count);

private:
    std::uint32_t state_[8];
    std::uint8_t buffer_[64];
    std::size_t buffered_ = 0;
    std::uint64_t total_ = 0;
};

// Zeroes memory in a way the optimiser may not drop.
void wipe_bytes(void* data, std::size_t size);

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view text);
std::string digest_to_hex(const Sha256Digest& digest);

// Throws std::runtime_error "Cannot open file for SHA-256: <path>" or
// "Failed while hashing file: <path>".
std::string sha256_file_hex(const std::filesystem::path& path);

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);
std::string hmac_sha256_hex(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

// Compares without an early exit, so the time does not tell where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

// The text lowered when it is exactly 64 hex digits, else nothing.
std::optional<std::string> normalize_sha256_hex(std::string_view text);

// Hashes an open file (POSIX descriptor) from its start and rewinds it; nothing on failure.
std::optional<std::string> sha256_handle_hex(int fd);

// Hash of a protected regular file, or nothing with `error` set.
std::optional<std::string> hash_protected_file(const std::filesystem::path& path, std::string& error);

}  // namespace Brask
