// Result texts and the generic data-source layer.
#include "platform/miniaudio/ma_api.h"

// Returns string literals, so the text needs no freeing and stays valid. A code not listed gets
// the same text as MA_ERROR, and the result is never null.
const char* ma_result_description(ma_result result) {
    switch (result) {
        case MA_SUCCESS: return "No error";
        case MA_ERROR: return "Unknown error";
        case MA_INVALID_ARGS: return "Invalid argument";
        case MA_INVALID_OPERATION: return "Invalid operation";
        case MA_OUT_OF_MEMORY: return "Out of memory";
        case MA_OUT_OF_RANGE: return "Out of range";
        case MA_INVALID_FILE: return "Invalid file";
        case MA_TOO_BIG: return "Too big";
        case MA_AT_END: return "At end";
        case MA_BAD_SEEK: return "Bad seek";
        case MA_NOT_IMPLEMENTED: return "Not implemented";
        case MA_INVALID_DATA: return "Invalid data";
        case MA_FORMAT_NOT_SUPPORTED: return "Format not supported";
        case MA_NO_BACKEND: return "No backend";
        case MA_NO_DEVICE: return "No device";
        case MA_DEVICE_NOT_INITIALIZED: return "Device not initialized";
        case MA_DEVICE_NOT_STARTED: return "Device not started";
        case MA_FAILED_TO_INIT_BACKEND: return "Failed to initialize backend";
        case MA_FAILED_TO_OPEN_BACKEND_DEVICE: return "Failed to open backend device";
        case MA_FAILED_TO_START_BACKEND_DEVICE: return "Failed to start backend device";
        default: return "Unknown error";
    }
}

const char* ma_get_format_name(ma_format format) {
    switch (format) {
        case ma_format_u8: return "Unsigned 8-bit";
        case ma_format_s16: return "Signed 16-bit";
        case ma_format_s24: return "Signed 24-bit (Tightly Packed)";
        case ma_format_s32: return "Signed 32-bit";
        case ma_format_f32: return "32-bit IEEE Floating Point";
        default: return "Unknown";
    }
}

// The vtable starts out null, so the caller has to set it before init for the source to be
// readable.
ma_data_source_config ma_data_source_config_init() { return ma_data_source_config{nullptr}; }

namespace {
// The cast relies on a source beginning with its ma_data_source_base, so a custom source must keep
// that as its first member.
ma_data_source_base* base_of(ma_data_source* source) { return static_cast<ma_data_source_base*>(source); }
}  // namespace

ma_result ma_data_source_init(const ma_data_source_config* config, ma_data_source* source) {
    if (config == nullptr || source == nullptr) return MA_INVALID_ARGS;
    ma_data_source_base* base = base_of(source);
    // Only the pointer is kept, so the table must live as long as the source uses it.
    base->vtable = config->vtable;
    base->rangeBegInFrames = 0;
    // All bits set is the largest ma_uint64, which leaves the range without an end.
    base->rangeEndInFrames = ~ma_uint64{0};
    base->loopBegInFrames = 0;
    base->loopEndInFrames = ~ma_uint64{0};
    base->pCurrent = source;
    base->pNext = nullptr;
    base->isLooping.store(MA_FALSE);
    return MA_SUCCESS;
}

// Frees nothing. With the vtable gone, a later read returns MA_INVALID_OPERATION and a seek or
// query MA_NOT_IMPLEMENTED, instead of calling into the source.
void ma_data_source_uninit(ma_data_source* source) {
    if (source != nullptr) base_of(source)->vtable = nullptr;
}

namespace {
// Makes a single onRead call and passes its result on unchanged; the callers decide what a short
// or empty read means.
ma_result read_once(ma_data_source_base* base, ma_data_source* source, void* out, ma_uint64 count, ma_uint64* read) {
    *read = 0;
    if (base->vtable == nullptr || base->vtable->onRead == nullptr) return MA_INVALID_OPERATION;
    return base->vtable->onRead(source, out, count, read);
}

// Size of one frame over all channels: stereo s24 is 3 * 2 = 6 bytes. Returns 0 when the format
// cannot be had or there are no channels.
ma_uint32 frame_bytes(ma_data_source* source) {
    ma_format format = ma_format_unknown;
    ma_uint32 channels = 0;
    ma_uint32 rate = 0;
    if (ma_data_source_get_data_format(source, &format, &channels, &rate, nullptr, 0) != MA_SUCCESS) return 0;
    ma_uint32 sample = format == ma_format_u8 ? 1 : format == ma_format_s16 ? 2 : format == ma_format_s24 ? 3 : 4;
    return sample * channels;
}
}  // namespace

// Without looping this is one read with its result tidied up; with looping it reads and rewinds
// until the request is filled. The flag is loaded once per call, so a change made during a read
// takes effect at the next one.
ma_result ma_data_source_read_pcm_frames(ma_data_source* source, void* frames_out, ma_uint64 frame_count, ma_uint64* frames_read) {
    if (frames_read != nullptr) *frames_read = 0;
    if (source == nullptr || frame_count == 0) return MA_INVALID_ARGS;
    ma_data_source_base* base = base_of(source);
    if (!base->isLooping.load()) {
        ma_uint64 got = 0;
        ma_result result = read_once(base, source, frames_out, frame_count, &got);
        if (frames_read != nullptr) *frames_read = got;
        // Frames that came together with the end are still a success; the next call, yielding
        // none, reports the end.
        if (got > 0 && result == MA_AT_END) return MA_SUCCESS;
        // Turns an empty success into MA_AT_END, so a caller that reads until the end cannot spin
        // forever.
        if (got == 0 && result == MA_SUCCESS) return MA_AT_END;
        return result;
    }
    // Generic loop: on reaching the end, seek to frame 0 and go on. A source
    // that yields nothing right after a rewind is empty; stop then.
    const ma_uint32 bytes = frame_bytes(source);
    // The frame size moves the output pointer between reads; with 0, every pass would write over
    // the start of the buffer.
    if (bytes == 0) return MA_INVALID_OPERATION;
    ma_uint64 total = 0;
    bool rewound_without_data = false;
    // For example, 250 frames wanted from a source of 100: the passes give 100, 100 and 50, with a
    // rewind after each of the first two.
    while (total < frame_count) {
        ma_uint64 got = 0;
        // A null output stays null instead of being offset, so onRead sees on every pass that no
        // buffer was given.
        auto* out = frames_out == nullptr ? nullptr : static_cast<unsigned char*>(frames_out) + total * bytes;
        ma_result result = read_once(base, source, out, frame_count - total, &got);
        total += got;
        if (got > 0) rewound_without_data = false;
        if (result != MA_SUCCESS && result != MA_AT_END) {
            if (frames_read != nullptr) *frames_read = total;
            // Frames already delivered take precedence over the error, which is returned only when
            // there are none.
            return total > 0 ? MA_SUCCESS : result;
        }
        if (total < frame_count && (result == MA_AT_END || got == 0)) {
            // The last rewind produced no frame, so another would not either; without this check
            // an empty source would loop endlessly.
            if (rewound_without_data) break;
            // A source that cannot seek ends the loop here, and the call returns what it has so
            // far.
            if (ma_data_source_seek_to_pcm_frame(source, 0) != MA_SUCCESS) break;
            rewound_without_data = true;
        }
    }
    if (frames_read != nullptr) *frames_read = total;
    return total > 0 ? MA_SUCCESS : MA_AT_END;
}

ma_result ma_data_source_seek_to_pcm_frame(ma_data_source* source, ma_uint64 frame_index) {
    if (source == nullptr) return MA_INVALID_ARGS;
    ma_data_source_base* base = base_of(source);
    if (base->vtable == nullptr || base->vtable->onSeek == nullptr) return MA_NOT_IMPLEMENTED;
    return base->vtable->onSeek(source, frame_index);
}

ma_result ma_data_source_get_data_format(ma_data_source* source, ma_format* format, ma_uint32* channels, ma_uint32* sample_rate,
                                         ma_channel* channel_map, size_t channel_map_cap) {
    ma_format f = ma_format_unknown;
    ma_uint32 c = 0;
    ma_uint32 r = 0;
    // Clears the outputs before the first check, so they hold defined values on every error path.
    if (format) *format = f;
    if (channels) *channels = c;
    if (sample_rate) *sample_rate = r;
    if (source == nullptr) return MA_INVALID_ARGS;
    ma_data_source_base* base = base_of(source);
    if (base->vtable == nullptr || base->vtable->onGetDataFormat == nullptr) return MA_NOT_IMPLEMENTED;
    // The callback writes to locals, so it gets valid pointers even where the caller passed null.
    // The channel map goes straight through and may be null.
    ma_result result = base->vtable->onGetDataFormat(source, &f, &c, &r, channel_map, channel_map_cap);
    if (format) *format = f;
    if (channels) *channels = c;
    if (sample_rate) *sample_rate = r;
    return result;
}

namespace {
using frame_query = ma_result (*ma_data_source_vtable::*)(ma_data_source*, ma_uint64*);

// Asks the source's vtable for one frame count; the output is zeroed first so a failure leaves no stale value.
ma_result query_frames(ma_data_source* source, ma_uint64* out, frame_query entry) {
    if (out == nullptr) return MA_INVALID_ARGS;
    *out = 0;
    if (source == nullptr) return MA_INVALID_ARGS;
    ma_data_source_base* base = base_of(source);
    // entry is a pointer to a vtable member, so one function serves both the cursor and the length
    // query.
    if (base->vtable == nullptr || base->vtable->*entry == nullptr) return MA_NOT_IMPLEMENTED;
    return (base->vtable->*entry)(source, out);
}
}  // namespace

ma_result ma_data_source_get_cursor_in_pcm_frames(ma_data_source* source, ma_uint64* cursor) {
    return query_frames(source, cursor, &ma_data_source_vtable::onGetCursor);
}

ma_result ma_data_source_get_length_in_pcm_frames(ma_data_source* source, ma_uint64* length) {
    return query_frames(source, length, &ma_data_source_vtable::onGetLength);
}

ma_result ma_data_source_set_looping(ma_data_source* source, ma_bool32 is_looping) {
    if (source == nullptr) return MA_INVALID_ARGS;
    ma_data_source_base* base = base_of(source);
    // Stored before the hook runs and kept even if the hook fails. Any nonzero value becomes
    // MA_TRUE here, while the hook receives the caller's value.
    base->isLooping.store(is_looping ? MA_TRUE : MA_FALSE);
    if (base->vtable != nullptr && base->vtable->onSetLooping != nullptr) return base->vtable->onSetLooping(source, is_looping);
    return MA_SUCCESS;
}

ma_bool32 ma_data_source_is_looping(const ma_data_source* source) {
    if (source == nullptr) return MA_FALSE;
    // An atomic load, so it may be called while another thread changes the flag.
    return static_cast<const ma_data_source_base*>(source)->isLooping.load();
}
