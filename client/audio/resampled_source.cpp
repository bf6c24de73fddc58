/*
 * Delivers a decoder's stream at another sample rate as a miniaudio data source. A read asks
 * libsamplerate for output frames, and libsamplerate calls back into `pull_input` for decoder
 * frames when it runs short. A silent read bypasses the converter, moves the decoder on by the
 * same span of time and leaves a reset for the next audible read. Decoder and converter failures
 * are kept in the object, since the callback can only report "no more input", and are turned into
 * a result when no frames come out.
 */
#include "client/audio/resampled_source.h"

#include <algorithm>
#include <new>

namespace Brask::Audio {

namespace {

// With no set-looping callback, miniaudio loops by itself: at the end it seeks to frame 0 and
// reads on.
const ma_data_source_vtable kResampledVtable = {
    ResampledSource::read, ResampledSource::seek, ResampledSource::get_data_format,
    ResampledSource::get_cursor, ResampledSource::get_length, nullptr, 0,
};

ResampledSource* self(ma_data_source* source) { return static_cast<ResampledSource*>(static_cast<void*>(source)); }

// Converts into `out` until `wanted` frames are produced or a call comes back short.
ma_uint64 convert(ResampledSource& s, float* out, ma_uint64 wanted) {
    const double ratio = static_cast<double>(s.output_rate) / static_cast<double>(s.input_rate);
    ma_uint64 produced = 0;
    while (produced < wanted) {
        // `src_callback_read` takes a `long`, which has 32 bits on Windows, so larger requests are
        // split.
        const long ask = static_cast<long>(std::min<ma_uint64>(wanted - produced, 2147483647));
        const long got = src_callback_read(s.converter, ratio, ask, out + produced * s.channels);
        // Zero can mean the end or an error; `nothing_produced` tells them apart afterwards.
        if (got < 1) break;
        produced += static_cast<ma_uint64>(got);
        if (got < ask) break;
    }
    return produced;
}

// Silence for `wanted` output frames, advancing the decoder by the input they
// span. Returns the output frames covered, fewer at the end of the input.
ma_uint64 skip_silently(ResampledSource& s, float* out, ma_uint64 wanted) {
    const double in_per_out = static_cast<double>(s.input_rate) / static_cast<double>(s.output_rate);
    // Carries the fraction of an input frame between calls, or silence would drift from the real
    // timing. At 44.1 to 48 kHz, 100 output frames span 91.875 input frames: 91 are read and 0.875
    // is owed. The next 100 make 92.75, so 92 are read and 0.75 is owed.
    double owed = s.skipped_input + static_cast<double>(wanted) * in_per_out;
    auto to_read = static_cast<ma_uint64>(owed);
    ma_uint64 read_total = 0;
    while (read_total < to_read) {
        const ma_uint64 ask = std::min<ma_uint64>(to_read - read_total, kResamplerBlockFrames);
        ma_uint64 got = 0;
        s.last_inner_result = ma_data_source_read_pcm_frames(s.inner, s.input_buffer.data(), ask, &got);
        read_total += got;
        if (got < ask || (s.last_inner_result != MA_SUCCESS && s.last_inner_result != MA_AT_END)) break;
    }
    ma_uint64 covered = wanted;
    // For example, 40 input frames read with nothing owed cover 40 / 0.91875 = 43 output frames.
    if (read_total < to_read) {
        // The input ran out: cover only the output its frames span.
        covered = std::min<ma_uint64>(wanted, static_cast<ma_uint64>((static_cast<double>(read_total) + s.skipped_input) / in_per_out));
        owed = 0;
    } else {
        owed -= static_cast<double>(to_read);
    }
    s.skipped_input = owed;
    std::fill_n(out, covered * s.channels, 0.0f);
    // The reads above overwrote `input_buffer`, which the converter may still point into, and its
    // filter history predates the gap. It must be reset before it converts again.
    s.reset_pending = true;
    return covered;
}

ma_result nothing_produced(ResampledSource& s) {
    s.converter_error = src_error(s.converter);
    if (s.converter_error != 0) return MA_ERROR;
    if (s.last_inner_result != MA_SUCCESS && s.last_inner_result != MA_AT_END) return s.last_inner_result;
    return MA_AT_END;
}

}  // namespace

ma_result ResampledSource::init(ma_data_source* inner_source, ma_uint32 channel_count, ma_uint32 in_rate, ma_uint32 out_rate) {
    if (inner_source == nullptr || channel_count == 0 || in_rate == 0 || out_rate == 0) return MA_INVALID_ARGS;
    // Runs after the argument check, so a refused call leaves a working source as it was, while a
    // valid one can reuse the object without leaking the old converter.
    uninit();
    inner = inner_source;
    channels = channel_count;
    input_rate = in_rate;
    output_rate = out_rate;
    cursor = 0;
    last_inner_result = MA_SUCCESS;
    skipped_input = 0;
    reset_pending = false;
    try {
        input_buffer.assign(size_t{channels} * kResamplerBlockFrames, 0.0f);
        discard_buffer.assign(size_t{channels} * kResamplerBlockFrames, 0.0f);
    } catch (const std::bad_alloc&) {
        converter_error = -1;
        return MA_OUT_OF_MEMORY;
    }
    ma_data_source_config config = ma_data_source_config_init();
    config.vtable = &kResampledVtable;
    ma_data_source_init(&config, this);
    int error = 0;
    // The converter keeps `this` for its callback, so the object must stay at this address until
    // `uninit`.
    converter = src_callback_new(pull_input, SRC_SINC_MEDIUM_QUALITY, static_cast<int>(channels), &error, this);
    converter_error = error;
    return converter == nullptr ? MA_ERROR : MA_SUCCESS;
}

void ResampledSource::uninit() {
    if (converter != nullptr) src_delete(converter);
    converter = nullptr;
    inner = nullptr;
    input_buffer.clear();
    // `clear` alone would keep the memory allocated.
    input_buffer.shrink_to_fit();
    discard_buffer.clear();
    discard_buffer.shrink_to_fit();
}

// Returning 0 means end of input to libsamplerate, even when the decoder failed;
// `last_inner_result` keeps the real cause. Frames that arrive together with MA_AT_END are still
// used.
long ResampledSource::pull_input(void* user_data, float** data) {
    if (data == nullptr) return 0;
    *data = nullptr;
    auto* s = static_cast<ResampledSource*>(user_data);
    if (s == nullptr || s->inner == nullptr || s->input_buffer.empty()) return 0;
    ma_uint64 got = 0;
    s->last_inner_result = ma_data_source_read_pcm_frames(s->inner, s->input_buffer.data(), kResamplerBlockFrames, &got);
    if ((s->last_inner_result != MA_SUCCESS && s->last_inner_result != MA_AT_END) || got == 0) return 0;
    *data = s->input_buffer.data();
    return static_cast<long>(got);
}

ma_result ResampledSource::read(ma_data_source* source, void* frames_out, ma_uint64 frame_count, ma_uint64* frames_read) {
    if (frames_read != nullptr) *frames_read = 0;
    ResampledSource* s = self(source);
    if (s == nullptr || frames_out == nullptr || frame_count == 0 || s->converter == nullptr || s->channels == 0) return MA_INVALID_ARGS;
    ma_uint64 produced = 0;
    // The flag is read once per call, so a change takes effect at the next read. Relaxed order is
    // enough because it publishes no other data.
    if (s->silent.load(std::memory_order_relaxed) && s->inner != nullptr && !s->input_buffer.empty()) {
        produced = skip_silently(*s, static_cast<float*>(frames_out), frame_count);
        if (produced == 0)
            return s->last_inner_result != MA_SUCCESS && s->last_inner_result != MA_AT_END ? s->last_inner_result : MA_AT_END;
    } else {
        if (s->reset_pending) {
            s->reset_pending = false;
            s->skipped_input = 0;
            s->converter_error = src_reset(s->converter);
            if (s->converter_error != 0) return MA_ERROR;
        }
        produced = convert(*s, static_cast<float*>(frames_out), frame_count);
    }
    // Silent frames count too, so the cursor keeps the sound's time whether or not it is heard.
    s->cursor += produced;
    if (frames_read != nullptr) *frames_read = produced;
    return produced > 0 ? MA_SUCCESS : nothing_produced(*s);
}

// Rewinds the decoder and converts everything before the target again, so the samples that follow
// match uninterrupted play; the cost grows with the position. Seeking to 12,345 discards blocks of
// 4096, 4096, 4096 and 57 frames.
ma_result ResampledSource::seek(ma_data_source* source, ma_uint64 frame_index) {
    ResampledSource* s = self(source);
    if (s == nullptr || s->inner == nullptr || s->converter == nullptr || s->output_rate == 0) return MA_INVALID_ARGS;
    ma_result result = ma_data_source_seek_to_pcm_frame(s->inner, 0);
    if (result != MA_SUCCESS) return result;
    s->converter_error = src_reset(s->converter);
    if (s->converter_error != 0) return MA_ERROR;
    s->last_inner_result = MA_SUCCESS;
    s->cursor = 0;
    s->skipped_input = 0;
    s->reset_pending = false;
    while (s->cursor < frame_index) {
        if (s->discard_buffer.empty() || s->converter == nullptr || s->channels == 0) return MA_INVALID_ARGS;
        const ma_uint64 step = std::min<ma_uint64>(frame_index - s->cursor, kResamplerBlockFrames);
        const ma_uint64 produced = convert(*s, s->discard_buffer.data(), step);
        // Past the end, this leaves the cursor at the number of frames that exist and returns
        // MA_AT_END.
        if (produced == 0) return nothing_produced(*s);
        s->cursor += produced;
    }
    return MA_SUCCESS;
}

ma_result ResampledSource::get_data_format(ma_data_source* source, ma_format* format, ma_uint32* channels, ma_uint32* sample_rate,
                                           ma_channel* channel_map, size_t channel_map_cap) {
    ResampledSource* s = self(source);
    if (s == nullptr || s->inner == nullptr) return MA_INVALID_ARGS;
    // The decoder's own rate is not asked for, since callers receive frames at the output rate.
    ma_result result = ma_data_source_get_data_format(s->inner, format, channels, nullptr, channel_map, channel_map_cap);
    if (result != MA_SUCCESS) return result;
    if (sample_rate != nullptr) *sample_rate = s->output_rate;
    return MA_SUCCESS;
}

ma_result ResampledSource::get_cursor(ma_data_source* source, ma_uint64* cursor) {
    ResampledSource* s = self(source);
    if (s == nullptr || cursor == nullptr) return MA_INVALID_ARGS;
    *cursor = s->cursor;
    return MA_SUCCESS;
}

ma_result ResampledSource::get_length(ma_data_source* source, ma_uint64* length) {
    if (source == nullptr || length == nullptr) return MA_INVALID_ARGS;
    *length = 0;
    return MA_NOT_IMPLEMENTED;
}

}  // namespace Brask::Audio
