// Admission of a sound file against its catalog entry, its SHA-256 check, and
// the decoder callbacks that read it without ever passing the catalog size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "client/audio/audio_file_system.h"
#include "client/audio/audio_play_request.h"
#include "common/sha256.h"
#include "platform/miniaudio/ma_api.h"

namespace Brask::Audio {

// One sound's open file: the catalog size and the decoder's next read offset.
struct AudioFileStream {
    FileHandle handle;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
};

inline constexpr std::size_t kMaxAudioPathBytes = 1024;
inline constexpr std::uint64_t kMinAudioFileBytes = 4;
inline constexpr std::size_t kAudioHashChunkBytes = 65536;

// A '/'-separated relative path of safe segments ending in ".ogg" (any case).
bool is_safe_audio_path(std::string_view path);

// Strict UTF-8 to UTF-16; empty for empty or invalid input or input of 2^31 bytes or more.
std::u16string utf8_to_wide(std::string_view text);

// Opens the request's file if it is exactly the catalog's file under the root.
// On failure `error` holds the reason; the stream may then hold an open handle.
bool open_audio_file(const AudioPlayRequest& request, AudioFileStream& stream, FileIdentity& identity, bool& identity_read,
                     Sha256Digest& expected_digest, std::string& error);

// Hashes the open file from its start; on success file and stream are at 0.
bool verify_audio_file(AudioFileStream& stream, const Sha256Digest& expected_digest, std::string& error);

// Decoder callbacks; the decoder's user data is the sound's AudioFileStream.
ma_result audio_file_read(ma_decoder* decoder, void* buffer, size_t bytes_to_read, size_t* bytes_read);
ma_result audio_file_seek(ma_decoder* decoder, ma_int64 offset, ma_seek_origin origin);

}  // namespace Brask::Audio
