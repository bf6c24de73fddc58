// Whole-file sample-rate conversion, done once per verified file and format.
// A sound plays with a fixed rate ratio (no pitch changes), so its converted
// stream is always the same: the cache keeps it keyed by the file's SHA-256,
// and the mixer reads it through `ConvertedSource` instead of running
// libsamplerate per sound. Conversion goes through `ResampledSource`, so the
// samples are exactly those the streaming source would deliver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "common/sha256.h"
#include "platform/miniaudio/ma_api.h"

namespace Brask::Audio {

// Total bytes of converted samples the cache holds, in use or not (32 MiB).
inline constexpr std::size_t kConvertedAudioCacheBytes = std::size_t{32} << 20;
// The most files (and remembered too-long files) one cache holds.
inline constexpr std::size_t kConvertedAudioMaxEntries = 256;
// A longer file streams through the converter instead (4 MiB: 21.8 s of mono at 48 kHz).
inline constexpr std::size_t kConvertedAudioMaxFileBytes = std::size_t{4} << 20;

struct ConvertedAudioKey {
    Sha256Digest digest{};
    ma_uint32 channels = 0;
    ma_uint32 input_rate = 0;
    ma_uint32 output_rate = 0;
    bool operator==(const ConvertedAudioKey&) const = default;
};

// Interleaved f32 frames at the output rate; immutable once published.
struct ConvertedAudio {
    ma_uint32 channels = 0;
    ma_uint32 rate = 0;
    std::vector<float> samples;
    ma_uint64 frames() const { return channels == 0 ? 0 : samples.size() / channels; }
    std::size_t bytes() const { return samples.size() * sizeof(float); }
};

// Converts `source` (an f32 stream of `channels` at `input_rate`) from where it
// stands to its end. Null when the converter or the source fails, or when the
// result would exceed `max_bytes` (then `too_long` is set); the source is then
// left wherever it stopped.
std::shared_ptr<const ConvertedAudio> convert_whole_stream(ma_data_source* source, ma_uint32 channels, ma_uint32 input_rate,
                                                           ma_uint32 output_rate, std::size_t max_bytes, bool* too_long = nullptr);

// Not thread-safe: the client audio engine calls it under its mutex. Entries a
// sound still plays are never evicted, so the bound covers all converted audio.
class ConvertedAudioCache {
public:
    explicit ConvertedAudioCache(std::size_t capacity_bytes = kConvertedAudioCacheBytes,
                                 std::size_t max_file_bytes = kConvertedAudioMaxFileBytes);

    // The key's converted audio; on a miss converts `source` from its current
    // position (its start) and keeps the result. Null when the file is too
    // long, cannot be converted, or no room can be made: the caller streams it.
    std::shared_ptr<const ConvertedAudio> find_or_convert(const ConvertedAudioKey& key, ma_data_source* source);

    std::size_t size() const { return entries_.size(); }
    std::size_t bytes() const { return bytes_; }
    std::size_t capacity_bytes() const { return capacity_bytes_; }
    std::uint64_t conversions() const { return conversions_; }

private:
    struct Entry {
        ConvertedAudioKey key;
        std::shared_ptr<const ConvertedAudio> audio;  // null: known to be too long
    };
    // Frees unused entries, least recently used first, until `wanted` more bytes fit.
    bool make_room(std::size_t wanted);

    std::size_t capacity_bytes_;
    std::size_t max_file_bytes_;
    std::size_t bytes_ = 0;
    std::uint64_t conversions_ = 0;
    std::list<Entry> entries_;  // most recently used first
};

// A data source over converted audio, behaving as a `ResampledSource` over the
// same file does: reads from a cursor, seeks anywhere in the stream, reports
// the output rate and no known length.
struct ConvertedSource {
    ma_data_source_base base;  // must come first
    std::shared_ptr<const ConvertedAudio> audio;
    ma_data_source* format_source = nullptr;  // the decoder, for format and channel map; not owned
    ma_uint64 cursor = 0;

    ConvertedSource() = default;
    ConvertedSource(const ConvertedSource&) = delete;
    ConvertedSource& operator=(const ConvertedSource&) = delete;

    ma_result init(std::shared_ptr<const ConvertedAudio> converted, ma_data_source* decoder);
    void uninit();

    static ma_result read(ma_data_source* source, void* frames_out, ma_uint64 frame_count, ma_uint64* frames_read);
    static ma_result seek(ma_data_source* source, ma_uint64 frame_index);
    static ma_result get_data_format(ma_data_source* source, ma_format* format, ma_uint32* channels, ma_uint32* sample_rate,
                                     ma_channel* channel_map, size_t channel_map_cap);
    static ma_result get_cursor(ma_data_source* source, ma_uint64* cursor);
    static ma_result get_length(ma_data_source* source, ma_uint64* length);
};

}  // namespace Brask::Audio
