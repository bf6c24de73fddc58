/*
 * Opens an Ogg file named by a catalog request, checks it against the catalog's path, size and
 * SHA-256, and serves its bytes to a miniaudio decoder. open_audio_file works through the path and
 * hands over an open handle in the stream; verify_audio_file hashes through that handle, and the
 * read and seek callbacks go on using it, so the path is not looked up again. The order is open,
 * verify, then decode with the stream as the decoder's pUserData. The opening and verifying steps
 * report failure as false with a message in error.
 */
#include "client/audio/audio_file.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

namespace Brask::Audio {

namespace {

// Only A to Z change. Bytes of 0x80 and above stay as they are, so UTF-8 letters outside ASCII
// must match exactly.
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Takes exactly 64 hex digits in either case; "a0" gives 10 * 16 + 0 = 160. On false the digest
// may already be partly written and must not be used.
bool decode_digest(std::string_view text, Sha256Digest& digest) {
    if (text.size() != 64) return false;
    for (std::size_t i = 0; i < 32; ++i) {
        const int hi = hex_value(text[2 * i]);
        const int lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        digest[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return true;
}

// Lexical normal form without a trailing separator (except for "/").
std::string normal_text(const std::filesystem::path& path) {
    // Works on the text alone: "/data/a/../b/" becomes "/data/b" without a look at the disk, so
    // links are not followed here.
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Opens a root directory that is neither missing, a file nor a link.
FileHandle open_root(const std::string& path) {
    // The path is examined first and the opened handle again below, because the entry could be
    // replaced between the two steps.
    const auto attributes = read_path_attributes(path);
    if (!attributes || !attributes->directory || attributes->reparse_point) return FileHandle{};
    FileHandle handle = open_directory_no_follow(path);
    if (!handle.valid() || handle_is_reparse_point(handle)) return FileHandle{};
    return handle;
}

// Empty pieces are kept: "a//b" gives "a", "" and "b", which is how is_safe_audio_path notices
// doubled slashes. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> split_segments(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        segments.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return segments;
        start = slash + 1;
    }
}

}  // namespace

// Judges the text only and touches no file. What passes is a relative path with forward slashes
// that ends in .ogg in any case and cannot climb with "..".
bool is_safe_audio_path(std::string_view path) {
    if (path.empty() || path.size() > kMaxAudioPathBytes) return false;
    if (path.front() == '/' || path.back() == '/') return false;
    // The length 3 is spelled out because the set contains a NUL, at which a plain literal would
    // end.
    if (path.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
    // Keeps size() - 4 below from wrapping round on a shorter path.
    if (path.size() < 4) return false;
    std::string tail(path.substr(path.size() - 4));
    std::transform(tail.begin(), tail.end(), tail.begin(), lower_ascii);
    if (tail != ".ogg") return false;
    // Only whole segments are refused, so a name such as "a..b.ogg" is still allowed.
    for (std::string_view segment : split_segments(path))
        if (segment.empty() || segment == "." || segment == "..") return false;
    return true;
}

// Strict decoding: one bad byte makes the whole result empty. Empty input gives the same result,
// so a caller has to rule that out first, as open_audio_file does.
std::u16string utf8_to_wide(std::string_view text) {
    if (text.empty() || text.size() >= (std::size_t{1} << 31)) return {};
    std::u16string out;
    // Enough for any input, since UTF-16 never needs more units than UTF-8 needs bytes.
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        char32_t cp = 0;
        std::size_t len = 0;
        // The lead byte sets the length. C0 and C1 could only start overlong forms and F5 upward
        // would pass U+10FFFF, so they fall through to the failure, as does a stray continuation
        // byte.
        if (c < 0x80) { cp = c; len = 1; }
        else if (c >= 0xC2 && c <= 0xDF) { cp = c & 0x1F; len = 2; }
        else if (c >= 0xE0 && c <= 0xEF) { cp = c & 0x0F; len = 3; }
        else if (c >= 0xF0 && c <= 0xF4) { cp = c & 0x07; len = 4; }
        else return {};
        if (i + len > n) return {};
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return {};
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are invalid.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
        // Beyond the basic plane a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, which
        // gives 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

// Checks that need no disk come first, then the root, each step of the path, and last the opened
// file itself. The stream is filled only once the size matches. If the metadata check at the end
// fails, the stream already owns the open handle although the result is false.
bool open_audio_file(const AudioPlayRequest& request, AudioFileStream& stream, FileIdentity& identity, bool& identity_read,
                     Sha256Digest& expected_digest, std::string& error) {
    identity_read = false;
    if (!is_safe_audio_path(request.path)) {
        error = "audio path must be a safe relative .ogg resource path";
        return false;
    }
    if (!request.resource_root.is_absolute()) {
        error = "audio resource root must be absolute";
        return false;
    }
    if (!decode_digest(request.sha256, expected_digest)) {
        error = "audio resource requires an exact SHA-256 catalog value";
        return false;
    }
    // The root is opened as submitted and again in canonical form, and the paths reported for both
    // handles must agree. open_root tests only the last component for a link; this comparison
    // covers the directories above it.
    const FileHandle root = open_root(normal_text(request.resource_root));
    if (!root.valid()) {
        error = "audio resource root is inaccessible or a reparse point";
        return false;
    }
    const std::string root_final = final_path_of(root);
    if (root_final.empty()) {
        error = "could not resolve the submitted audio resource root";
        return false;
    }
    // With the error code a missing root is reported as a message instead of an exception.
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::canonical(request.resource_root, ec);
    if (ec || !canonical.is_absolute()) {
        error = "audio resource root does not exist";
        return false;
    }
    const std::string canonical_text = normal_text(canonical);
    const FileHandle canonical_root = open_root(canonical_text);
    if (!canonical_root.valid()) {
        error = "audio resource root is inaccessible or a reparse point";
        return false;
    }
    const std::string canonical_final = final_path_of(canonical_root);
    if (canonical_final.empty() || !equal_ignoring_case(root_final, canonical_final)) {
        error = "audio resource root did not resolve to its exact path";
        return false;
    }
    // Only the validity counts and the converted text is dropped. The path is known to be
    // non-empty here, so an empty result can only mean bad UTF-8.
    if (utf8_to_wide(request.path).empty()) {
        error = "audio path is not valid UTF-8";
        return false;
    }
    // Walks down from the root one segment at a time, so a link in the middle is caught too. For
    // "music/a.ogg" it tests the directory "music" and then the file.
    std::string walked = canonical_text;
    const auto segments = split_segments(request.path);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (walked.empty() || walked.back() != '/') walked.push_back('/');
        walked.append(segments[i]);
        const auto attributes = read_path_attributes(walked);
        if (!attributes || attributes->reparse_point) {
            error = "audio path is missing or crosses a reparse point";
            return false;
        }
        const bool last = i + 1 == segments.size();
        // One comparison covers both errors: a last segment that is a directory, and an earlier
        // one that is not.
        if (last == attributes->directory) {
            error = "audio resource path has an invalid file type";
            return false;
        }
    }
    // The walk above looked at paths, which may have changed since, so the handle itself is tested
    // again.
    FileHandle file = open_file_no_follow(normal_text(walked));
    if (!file.valid() || handle_is_reparse_point(file)) {
        error = "audio resource could not be opened securely";
        return false;
    }
    // The handle's real path must equal the root's real path plus the requested one, apart from
    // ASCII case. An empty path from a failed lookup cannot match, as this text is never empty.
    std::string expected_path = canonical_final;
    if (expected_path.back() != '/') expected_path.push_back('/');
    expected_path.append(request.path);
    if (!equal_ignoring_case(final_path_of(file), expected_path)) {
        error = "audio resource resolved outside its exact catalog path";
        return false;
    }
    const auto size = file_size_of(file);
    if (!size || *size < kMinAudioFileBytes || *size != request.size) {
        error = "audio file size does not match the resource catalog";
        return false;
    }
    // Ownership moves to the stream and the local handle is spent, which is why the identity is
    // read through stream.handle.
    stream.handle = std::move(file);
    stream.size = request.size;
    stream.position = 0;
    // A failed identity read is not an error; the flag tells the caller whether identity holds
    // anything.
    identity_read = read_file_identity(stream.handle, identity);
    if (identity_read && static_cast<std::uint64_t>(identity.end_of_file) != request.size) {
        error = "audio file metadata changed while it was being opened";
        return false;
    }
    return true;
}

// Reads the whole file through the stream's handle and compares length and hash. It must succeed
// before the decoder is given the stream, and it leaves both the handle and the stream at the
// start.
bool verify_audio_file(AudioFileStream& stream, const Sha256Digest& expected_digest, std::string& error) {
    Sha256 hasher;
    std::vector<std::uint8_t> buffer(kAudioHashChunkBytes);
    std::uint64_t total = 0;
    if (!seek_file(stream.handle, 0)) {
        error = "could not seek the audio file";
        return false;
    }
    for (;;) {
        const auto got = read_file(stream.handle, std::span<std::uint8_t>(buffer));
        if (!got) {
            error = "could not read the audio file";
            return false;
        }
        // Only a read of zero bytes ends the loop; a short read is hashed and the loop goes on.
        if (*got == 0) break;
        hasher.update(buffer.data(), *got);
        total += *got;
    }
    const Sha256Digest actual = hasher.finish();
    if (total != stream.size) {
        error = "audio file changed while it was being verified";
        return false;
    }
    // Every differing bit is collected over all 32 bytes without an early exit, so zero means the
    // digests are equal.
    unsigned difference = 0;
    for (std::size_t i = 0; i < actual.size(); ++i) difference |= static_cast<unsigned>(actual[i] ^ expected_digest[i]);
    if (difference != 0) {
        error = "audio file SHA-256 does not match the resource catalog";
        return false;
    }
    if (!seek_file(stream.handle, 0)) {
        error = "could not rewind the audio file";
        return false;
    }
    stream.position = 0;
    return true;
}

// Decoder callback. The count is cleared first so that every early return reports zero bytes.
ma_result audio_file_read(ma_decoder* decoder, void* buffer, size_t bytes_to_read, size_t* bytes_read) {
    if (bytes_read != nullptr) *bytes_read = 0;
    if (decoder == nullptr || buffer == nullptr) return MA_INVALID_ARGS;
    auto* stream = static_cast<AudioFileStream*>(decoder->pUserData);
    if (stream == nullptr || !stream->handle.valid()) return MA_INVALID_OPERATION;
    if (stream->position >= stream->size) return MA_AT_END;
    // Clamped to the size from the catalog, so bytes appended later never reach the decoder. With
    // size 1000 and position 900, a request for 256 bytes becomes 100.
    const std::uint64_t wanted = std::min<std::uint64_t>(bytes_to_read, stream->size - stream->position);
    std::uint64_t total = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (total < wanted) {
        // A single read is kept within 32 bits; larger requests take several turns of the loop.
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(wanted - total, 0xFFFFFFFFu));
        const auto got = read_file_at(stream->handle, stream->position, out + total, piece);
        if (!got) return MA_ERROR;
        if (*got == 0) break;
        stream->position += *got;
        total += *got;
        if (*got < piece) break;
    }
    if (bytes_read != nullptr) *bytes_read = static_cast<size_t>(total);
    return total > 0 ? MA_SUCCESS : MA_AT_END;
}

// Moves only stream->position, because audio_file_read passes its offset with every read. Seeking
// from the end is refused, and a refused seek leaves the position as it was.
ma_result audio_file_seek(ma_decoder* decoder, ma_int64 offset, ma_seek_origin origin) {
    auto* stream = decoder == nullptr ? nullptr : static_cast<AudioFileStream*>(decoder->pUserData);
    if (stream == nullptr || !stream->handle.valid()) return MA_INVALID_OPERATION;
    std::uint64_t base = 0;
    if (origin == ma_seek_origin_current) base = stream->position;
    else if (origin != ma_seek_origin_start) return MA_BAD_SEEK;
    std::uint64_t target = 0;
    if (offset < 0) {
        // Adding 1 before negating avoids overflow for the lowest 64-bit value. For -1 this gives
        // 0 + 1 = 1.
        const std::uint64_t back = static_cast<std::uint64_t>(-(offset + 1)) + 1;
        if (back > base) return MA_BAD_SEEK;
        target = base - back;
    } else {
        const std::uint64_t forward = static_cast<std::uint64_t>(offset);
        // The min keeps the subtraction from wrapping when base is past the end. From 900 in a
        // 1000-byte file, 100 is accepted and 101 is not; at exactly 1000 the next read returns
        // MA_AT_END.
        if (forward > stream->size - std::min(base, stream->size) || base > stream->size) return MA_BAD_SEEK;
        target = base + forward;
    }
    stream->position = target;
    return MA_SUCCESS;
}

}  // namespace Brask::Audio
