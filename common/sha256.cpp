/*
 * Computes SHA-256 over streamed input and builds the HMAC, hex and file helpers on that one
 * hasher. Sha256::update collects bytes into 64-byte blocks, transform compresses them, and finish
 * pads the tail and writes out the state. The compression runs either in portable code or with the
 * x86 SHA instructions, chosen at run time, and both must give the same state for the same blocks.
 * A hasher is used up by finish, which does not restore the initial state.
 */
#include "common/sha256.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/sha256_internal.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
// Needs GCC or Clang on x86, because the fast path uses their cpuid.h and target attribute.
// Elsewhere the detection stub answers false and the portable code is the only path.
#define KVO_SHA256_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace Brask {
namespace {

constexpr std::uint32_t kInitialState[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Both paths read this table, the fast one four entries at a time, so the order and the contiguous
// layout matter.
constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr char kHexDigits[] = "0123456789abcdef";

// n must lie between 1 and 31, since 0 would shift by 32, which is undefined. For example, rotr(1,
// 7) is 0x02000000.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void transform_portable(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) {
    for (std::size_t b = 0; b < count; ++b) {
        const std::uint8_t* p = blocks + b * 64;
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            // Words are big-endian in the message, so the bytes 61 62 63 80 become 0x61626380.
            // Building them by shifts works on a host of either byte order and with unaligned
            // input.
            w[i] = (std::uint32_t(p[4 * i]) << 24) | (std::uint32_t(p[4 * i + 1]) << 16) |
                   (std::uint32_t(p[4 * i + 2]) << 8) | std::uint32_t(p[4 * i + 3]);
        }
        for (int i = 16; i < 64; ++i) {
            std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            // The additions here and in the rounds rely on unsigned wraparound modulo 2^32.
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = state[0], bb = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
            std::uint32_t ch = (e & f) ^ (~e & g);
            std::uint32_t t1 = h + S1 + ch + kRoundConstants[i] + w[i];
            std::uint32_t S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
            std::uint32_t maj = (a & bb) ^ (a & c) ^ (bb & c);
            std::uint32_t t2 = S0 + maj;
            // The order matters: each variable takes its neighbour's old value, so e must be
            // computed before d is overwritten, and a comes last.
            h = g; g = f; f = e; e = d + t1;
            d = c; c = bb; bb = a; a = t1 + t2;
        }
        // The state from before the block is added back, and the sum is the input for the next
        // block.
        state[0] += a; state[1] += bb; state[2] += c; state[3] += d;
        state[4] += e; state[5] += f; state[6] += g; state[7] += h;
    }
}

#ifdef KVO_SHA256_X86
// The compression with the x86 SHA extensions. The state is kept as the two
// vectors the instructions want (ABEF and CDGH); four message vectors rotate
// through the schedule.
__attribute__((target("sha,sse4.1"))) void transform_shani(std::uint32_t state[8], const std::uint8_t* blocks,
                                                           std::size_t count) {
    // Reverses the bytes within each 32-bit lane, which gives the same big-endian words as the
    // shifts in the portable path.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    // Listed from the lowest lane up, the loads give a b c d and e f g h. The shuffles turn them
    // into b a d c and h g f e, from which the next two steps take f e b a and h g d c.
    tmp = _mm_shuffle_epi32(tmp, 0xB1);
    state1 = _mm_shuffle_epi32(state1, 0x1B);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);

    for (std::size_t b = 0; b < count; ++b) {
        const std::uint8_t* p = blocks + b * 64;
        const __m128i abef_saved = state0;
        const __m128i cdgh_saved = state1;
        __m128i w[4];
#pragma GCC unroll 16
        // Each pass does four rounds, so 16 passes make the 64 rounds. Only four message vectors
        // are kept, with w[j % 4] holding the words for the current pass.
        for (int j = 0; j < 16; ++j) {
            if (j < 4) {
                w[j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j)), byte_swap);
            }
            __m128i msg = _mm_add_epi32(
                w[j % 4], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * j])));
            // Does two rounds with the two low lanes of msg. The result is the new ABEF while the
            // old one becomes CDGH, so the two variables swap roles here and swap back at the
            // second call.
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            // Passes 3 to 14 complete the 12 vectors for rounds 16 to 63. At j = 3 the vector w[0]
            // becomes words 16 to 19: the shifted pair supplies words 9 to 12, the w[i - 7] term,
            // and msg2 adds the s1 term.
            if (j >= 3 && j < 15) {
                __m128i& next = w[(j + 1) % 4];
                next = _mm_add_epi32(next, _mm_alignr_epi8(w[j % 4], w[(j + 3) % 4], 4));
                next = _mm_sha256msg2_epu32(next, w[j % 4]);
            }
            // Moves the two high lanes down for the second pair of rounds.
            msg = _mm_shuffle_epi32(msg, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
            // Starts a later vector with the w[i - 16] and s0 terms. It must follow the schedule
            // step above, which still reads the old contents of this vector.
            if (j >= 1 && j < 13) w[(j + 3) % 4] = _mm_sha256msg1_epu32(w[(j + 3) % 4], w[j % 4]);
        }
        state0 = _mm_add_epi32(state0, abef_saved);
        state1 = _mm_add_epi32(state1, cdgh_saved);
    }

    // Undoes the reordering from the start, so the caller sees a to h again. state0 has to be
    // built before state1 is overwritten.
    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

bool cpu_has_sha_extensions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c & (1u << 9)) != 0;
    const bool sse41 = (c & (1u << 19)) != 0;
    if (!ssse3 || !sse41) return false;
    // Leaf 7 may only be asked for if the processor reports it; otherwise the answer would not
    // describe these features.
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & (1u << 29)) != 0;
}
#else
bool cpu_has_sha_extensions() { return false; }
#endif

bool fast_path_detected() {
    // A static local is initialised once, even with several threads, so the processor is queried a
    // single time.
    static const bool detected = cpu_has_sha_extensions();
    return detected;
}

// Relaxed access is enough because the flag guards no other data and both paths give the same
// result.
std::atomic<bool> g_force_portable{false};

}  // namespace

namespace sha256_internal {
bool fast_path_available() { return fast_path_detected(); }
void force_portable(bool on) { g_force_portable.store(on, std::memory_order_relaxed); }
bool using_fast_path() { return fast_path_detected() && !g_force_portable.load(std::memory_order_relaxed); }
}  // namespace sha256_internal

Sha256::Sha256() { std::memcpy(state_, kInitialState, sizeof(state_)); }

void Sha256::transform(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) {
#ifdef KVO_SHA256_X86
    // Decided anew on each call. The state between calls is plain a to h, so a message can change
    // paths halfway.
    if (sha256_internal::using_fast_path()) {
        transform_shani(state, blocks, count);
        return;
    }
#endif
    transform_portable(state, blocks, count);
}

void Sha256::update(const void* data, std::size_t size) {
    // Also keeps the null pointer of an empty span or view away from memcpy.
    if (size == 0) return;
    const auto* in = static_cast<const std::uint8_t*>(data);
    total_ += size;
    // On return buffered_ is between 0 and 63. With 10 bytes buffered and 100 coming in, 54 fill
    // the block, it is compressed, and the other 46 are stored.
    if (buffered_ > 0) {
        std::size_t take = std::min(size, 64 - buffered_);
        std::memcpy(buffer_ + buffered_, in, take);
        buffered_ += take;
        in += take;
        size -= take;
        if (buffered_ < 64) return;
        transform(state_, buffer_, 1);
        buffered_ = 0;
    }
    // Whole blocks are compressed straight from the input. This is right only because the buffer
    // is empty here; otherwise bytes would be hashed out of order.
    if (std::size_t whole = size / 64; whole > 0) {
        transform(state_, in, whole);
        in += whole * 64;
        size -= whole * 64;
    }
    std::memcpy(buffer_, in, size);
    buffered_ = size;
}

void wipe_bytes(void* data, std::size_t size) {
    volatile std::uint8_t* p = static_cast<volatile std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) p[i] = 0;
    // Restrains only the compiler from reordering around the writes; it is no barrier between
    // threads.
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

Sha256::~Sha256() { wipe_bytes(buffer_, sizeof(buffer_)); }

Sha256Digest Sha256::finish() {
    // total_ counts message bytes only, so the padding below does not change the length.
    std::uint64_t bits = total_ * 8;
    buffer_[buffered_++] = 0x80;
    // The length needs the last 8 bytes of a block. A tail of 55 bytes still fits with its 0x80,
    // while 56 bytes make 57 and need one more block.
    if (buffered_ > 56) {
        std::memset(buffer_ + buffered_, 0, 64 - buffered_);
        transform(state_, buffer_, 1);
        buffered_ = 0;
    }
    std::memset(buffer_ + buffered_, 0, 56 - buffered_);
    // Stored big-endian: a message of 3 bytes has 24 bits, so the last byte is 0x18 and the seven
    // before it are zero.
    for (int i = 0; i < 8; ++i) buffer_[56 + i] = std::uint8_t(bits >> (56 - 8 * i));
    transform(state_, buffer_, 1);
    buffered_ = 0;
    // The last block held the message's tail, which may be key material.
    wipe_bytes(buffer_, sizeof(buffer_));
    Sha256Digest out{};
    for (int i = 0; i < 8; ++i) {
        out[4 * i] = std::uint8_t(state_[i] >> 24);
        out[4 * i + 1] = std::uint8_t(state_[i] >> 16);
        out[4 * i + 2] = std::uint8_t(state_[i] >> 8);
        out[4 * i + 3] = std::uint8_t(state_[i]);
    }
    return out;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    Sha256 h;
    h.update(bytes);
    return h.finish();
}

std::string digest_to_hex(const Sha256Digest& digest) {
    std::string out(64, '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        out[2 * i] = kHexDigits[digest[i] >> 4];
        out[2 * i + 1] = kHexDigits[digest[i] & 0xf];
    }
    return out;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return digest_to_hex(sha256(bytes)); }

std::string sha256_hex(std::string_view text) {
    Sha256 h;
    h.update(text);
    return digest_to_hex(h.finish());
}

namespace {
std::string path_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
}  // namespace

std::string sha256_file_hex(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open file for SHA-256: " + path_utf8(path));
    std::vector<char> chunk(65536);
    Sha256 h;
    while (in) {
        in.read(chunk.data(), std::streamsize(chunk.size()));
        // The last read is usually short and sets the fail bit, but gcount() still gives the bytes
        // it got, so they are hashed before the loop ends.
        h.update(chunk.data(), std::size_t(in.gcount()));
    }
    // Reaching the end sets eof; a loop that stopped without it means a read error, and no digest
    // of a partial file is returned.
    if (!in.eof()) throw std::runtime_error("Failed while hashing file: " + path_utf8(path));
    return digest_to_hex(h.finish());
}

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    std::uint8_t block[64] = {};
    // A key of exactly 64 bytes is used as it is. A longer one is replaced by its 32-byte digest,
    // and the rest of the block stays zero as for a short key.
    if (key.size() > 64) {
        Sha256Digest k = sha256(key);
        std::memcpy(block, k.data(), k.size());
    } else if (!key.empty()) {
        std::memcpy(block, key.data(), key.size());
    }
    // The message is streamed after the pad rather than copied behind it.
    std::uint8_t pad[64];
    for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
    Sha256 inner;
    inner.update(pad, sizeof(pad));
    inner.update(message);
    Sha256Digest inner_digest = inner.finish();
    // Holds the 64-byte outer pad followed by the 32-byte inner digest.
    std::uint8_t outer[96];
    for (int i = 0; i < 64; ++i) outer[i] = block[i] ^ 0x5c;
    std::memcpy(outer + 64, inner_digest.data(), 32);
    Sha256Digest digest = sha256(std::span<const std::uint8_t>(outer, sizeof(outer)));
    wipe_bytes(block, sizeof(block));
    wipe_bytes(pad, sizeof(pad));
    wipe_bytes(outer, sizeof(outer));
    return digest;
}

std::string hmac_sha256_hex(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    return digest_to_hex(hmac_sha256(key, message));
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char acc = 0;
    // A differing bit stays set in acc whatever follows. Only texts of equal length get this far,
    // and case counts, so hex from outside should first pass through normalize_sha256_hex.
    for (std::size_t i = 0; i < a.size(); ++i) acc |= static_cast<unsigned char>(a[i] ^ b[i]);
    return acc == 0;
}

std::optional<std::string> normalize_sha256_hex(std::string_view text) {
    // Nothing is trimmed, so a trailing newline or a prefix makes the text invalid.
    if (text.size() != 64) return std::nullopt;
    std::string out(text);
    for (char& c : out) {
        if (c >= '0' && c <= '9') continue;
        if (c >= 'a' && c <= 'f') continue;
        if (c >= 'A' && c <= 'F') { c = char(c - 'A' + 'a'); continue; }
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> sha256_handle_hex(int fd) {
    if (fd < 0) return std::nullopt;
    // Allocating the buffer or the text can throw; the caller gets an empty result instead of an
    // exception.
    try {
        if (::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
        std::vector<std::uint8_t> chunk(65536);
        Sha256 h;
        for (;;) {
            ssize_t n = ::read(fd, chunk.data(), chunk.size());
            if (n < 0) {
                // A signal interrupted the read before any data arrived, so it is repeated.
                if (errno == EINTR) continue;
                return std::nullopt;
            }
            if (n == 0) break;
            h.update(chunk.data(), std::size_t(n));
        }
        Sha256Digest d = h.finish();
        // The offset is back at 0 whenever a digest is returned; if this rewind fails, the
        // finished digest is dropped.
        if (::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
        return digest_to_hex(d);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> hash_protected_file(const std::filesystem::path& path, std::string& error) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is accepted. `error` is written
    // only on failure.
    if (::stat(path.c_str(), &st) != 0) {
        // These codes mean that the path names no usable file and share their text with the check
        // for a regular file below. Others, such as denied access, get a different text.
        if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG || errno == EINVAL) {
            error = "Protected file is missing or is not a regular file";
        } else {
            error = "Cannot inspect protected file";
        }
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "Protected file is missing or is not a regular file";
        return std::nullopt;
    }
    try {
        return sha256_file_hex(path);
    } catch (const std::runtime_error& e) {
        error = e.what();
    } catch (...) {
        error = "Unknown protected-file hash error";
    }
    return std::nullopt;
}

}  // namespace Brask
