/*
 * Converts a whole decoded stream to the output rate in memory, so that sounds can play it without
 * resampling as they run. On a cache miss the stream goes through a ResampledSource and the
 * samples are stored under their key; a ConvertedSource then serves them to miniaudio. Sounds
 * share one buffer by shared_ptr, each with its own cursor, and the reference count keeps a buffer
 * in use from being evicted.
 */
#include "client/audio/converted_audio.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "client/audio/resampled_source.h"

namespace Brask::Audio {

namespace {

const ma_data_source_vtable kConvertedVtable = {
    ConvertedSource::read, ConvertedSource::seek, ConvertedSource::get_data_format,
    ConvertedSource::get_cursor, ConvertedSource::get_length, nullptr, 0,
};

// init hands miniaudio this same pointer, so the cast only undoes that; miniaudio needs its data
// source base at the start of the object.
ConvertedSource* self(ma_data_source* source) { return static_cast<ConvertedSource*>(static_cast<void*>(source)); }

}  // namespace

// Null covers every failure; too_long is set only when the limit was passed, which lets the cache
// tell a lasting reason from a passing one.
std::shared_ptr<const ConvertedAudio> convert_whole_stream(ma_data_source* source, ma_uint32 channels, ma_uint32 input_rate,
                                                           ma_uint32 output_rate, std::size_t max_bytes, bool* too_long) {
    if (too_long != nullptr) *too_long = false;
    ResampledSource converter;
    if (converter.init(source, channels, input_rate, output_rate) != MA_SUCCESS) return nullptr;
    try {
        auto audio = std::make_shared<ConvertedAudio>();
        audio->channels = channels;
        audio->rate = output_rate;
        const std::size_t max_samples = max_bytes / sizeof(float);
        std::vector<float> block(std::size_t{channels} * kResamplerBlockFrames);
        for (;;) {
            ma_uint64 got = 0;
            const ma_result result = ResampledSource::read(&converter, block.data(), kResamplerBlockFrames, &got);
            // The frame count is ignored here, so the converter must hand over its last frames
            // before it reports the end.
            if (result == MA_AT_END) break;
            if (result != MA_SUCCESS) return nullptr;
            const std::size_t samples = static_cast<std::size_t>(got) * channels;
            if (audio->samples.size() + samples > max_samples) {
                if (too_long != nullptr) *too_long = true;
                return nullptr;
            }
            audio->samples.insert(audio->samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(samples));
        }
        if (audio->samples.empty()) return nullptr;
        audio->samples.shrink_to_fit();
        return audio;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// A file limit above the capacity is cut down to it: 20 MB with a capacity of 10 MB gives 10 MB.
ConvertedAudioCache::ConvertedAudioCache(std::size_t capacity_bytes, std::size_t max_file_bytes)
    : capacity_bytes_(capacity_bytes), max_file_bytes_(std::min(max_file_bytes, capacity_bytes)) {}

// Evicts from the least recently used end until the wanted bytes and one more entry fit. With
// capacity 100, 90 in use and 30 wanted, it erases idle entries until at most 70 remain. Sounds in
// play can make it fail, and what it erased by then stays erased.
bool ConvertedAudioCache::make_room(std::size_t wanted) {
    if (wanted > capacity_bytes_) return false;
    for (auto it = entries_.end(); it != entries_.begin() && (bytes_ + wanted > capacity_bytes_ || entries_.size() >= kConvertedAudioMaxEntries);) {
        --it;
        // A sound still playing it holds a second reference.
        if (it->audio != nullptr && it->audio.use_count() > 1) continue;
        if (it->audio != nullptr) bytes_ -= it->audio->bytes();
        // erase returns the entry after the gap, so the next decrement lands on the one before it.
        it = entries_.erase(it);
    }
    return bytes_ + wanted <= capacity_bytes_ && entries_.size() < kConvertedAudioMaxEntries;
}

std::shared_ptr<const ConvertedAudio> ConvertedAudioCache::find_or_convert(const ConvertedAudioKey& key, ma_data_source* source) {
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
    if (found != entries_.end()) {
        // splice moves the node without invalidating the iterator. The audio returned may be null,
        // for a file remembered as too long.
        entries_.splice(entries_.begin(), entries_, found);
        return found->audio;
    }
    if (source == nullptr || max_file_bytes_ == 0) return nullptr;
    ++conversions_;
    bool too_long = false;
    auto audio = convert_whole_stream(source, key.channels, key.input_rate, key.output_rate, max_file_bytes_, &too_long);
    // Only a file found too long is remembered (and not tried again); a failed
    // conversion may succeed on a later play.
    if (audio == nullptr && !too_long) return nullptr;
    const std::size_t wanted = audio == nullptr ? 0 : audio->bytes();
    // Without room the fresh conversion is dropped, and a later play converts again.
    if (!make_room(wanted)) return nullptr;
    entries_.push_front(Entry{key, audio});
    bytes_ += wanted;
    return audio;
}

// The decoder is kept as a bare pointer and must stay alive until uninit; it is asked only for its
// format, and its position is not touched.
ma_result ConvertedSource::init(std::shared_ptr<const ConvertedAudio> converted, ma_data_source* decoder) {
    if (converted == nullptr || converted->channels == 0 || decoder == nullptr) return MA_INVALID_ARGS;
    audio = std::move(converted);
    format_source = decoder;
    cursor = 0;
    ma_data_source_config config = ma_data_source_config_init();
    config.vtable = &kConvertedVtable;
    return ma_data_source_init(&config, this);
}

void ConvertedSource::uninit() {
    audio.reset();
    format_source = nullptr;
    cursor = 0;
}

// A short read at the end is still a success: with 1000 frames and the cursor at 900, a request
// for 256 copies 100, and the next call returns MA_AT_END.
ma_result ConvertedSource::read(ma_data_source* source, void* frames_out, ma_uint64 frame_count, ma_uint64* frames_read) {
    if (frames_read != nullptr) *frames_read = 0;
    ConvertedSource* s = self(source);
    if (s == nullptr || frames_out == nullptr || frame_count == 0 || s->audio == nullptr) return MA_INVALID_ARGS;
    const ma_uint64 total = s->audio->frames();
    const ma_uint64 take = std::min(frame_count, total - std::min(s->cursor, total));
    if (take == 0) return MA_AT_END;
    const std::size_t channels = s->audio->channels;
    std::memcpy(frames_out, s->audio->samples.data() + s->cursor * channels, static_cast<std::size_t>(take) * channels * sizeof(float));
    s->cursor += take;
    if (frames_read != nullptr) *frames_read = take;
    return MA_SUCCESS;
}

ma_result ConvertedSource::seek(ma_data_source* source, ma_uint64 frame_index) {
    ConvertedSource* s = self(source);
    if (s == nullptr || s->audio == nullptr) return MA_INVALID_ARGS;
    // Past the end: at-end with the cursor at the frames that exist.
    const ma_uint64 total = s->audio->frames();
    s->cursor = std::min(frame_index, total);
    return frame_index > total ? MA_AT_END : MA_SUCCESS;
}

ma_result ConvertedSource::get_data_format(ma_data_source* source, ma_format* format, ma_uint32* channels, ma_uint32* sample_rate,
                                           ma_channel* channel_map, size_t channel_map_cap) {
    ConvertedSource* s = self(source);
    if (s == nullptr || s->format_source == nullptr || s->audio == nullptr) return MA_INVALID_ARGS;
    // The decoder's rate is not asked for, because the samples are already at the output rate;
    // reporting the decoder's would get them resampled twice.
    ma_result result = ma_data_source_get_data_format(s->format_source, format, channels, nullptr, channel_map, channel_map_cap);
    if (result != MA_SUCCESS) return result;
    if (sample_rate != nullptr) *sample_rate = s->audio->rate;
    return MA_SUCCESS;
}

ma_result ConvertedSource::get_cursor(ma_data_source* source, ma_uint64* cursor) {
    ConvertedSource* s = self(source);
    if (s == nullptr || cursor == nullptr) return MA_INVALID_ARGS;
    *cursor = s->cursor;
    return MA_SUCCESS;
}

// The length is reported as unsupported, so a caller has to find the end through read.
ma_result ConvertedSource::get_length(ma_data_source* source, ma_uint64* length) {
    if (source == nullptr || length == nullptr) return MA_INVALID_ARGS;
    *length = 0;
    return MA_NOT_IMPLEMENTED;
}

}  // namespace Brask::Audio
