// A data source that converts a decoder's rate to the engine's with
// libsamplerate's callback interface (SRC_SINC_MEDIUM_QUALITY).
#pragma once

#include <samplerate.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/miniaudio/ma_api.h"

namespace Brask::Audio {

// Decoder frames pulled per converter callback, and discard frames per seek step.
inline constexpr ma_uint32 kResamplerBlockFrames = 4096;

struct ResampledSource {
    ma_data_source_base base;  // must come first
    ma_data_source* inner = nullptr;  // not owned
    SRC_STATE* converter = nullptr;   // owned
    ma_uint32 channels = 0;
    ma_uint32 input_rate = 0;
    ma_uint32 output_rate = 0;
    ma_uint64 cursor = 0;
    std::vector<float> input_buffer;
    std::vector<float> discard_buffer;
    ma_result last_inner_result = MA_SUCCESS;
    std::int32_t converter_error = 0;

    // While the sound cannot be heard the mix needs only its timing: reads then
    // give silence and advance the decoder by the input frames the output spans,
    // without converting. The converter starts afresh when it is heard again.
    std::atomic<bool> silent{false};
    double skipped_input = 0;  // input frames owed by silent reads, below one
    bool reset_pending = false;

    ResampledSource() = default;
    ResampledSource(const ResampledSource&) = delete;
    ResampledSource& operator=(const ResampledSource&) = delete;
    ~ResampledSource() { uninit(); }

    // `inner` is any f32 data source (the sound's decoder).
    ma_result init(ma_data_source* inner_source, ma_uint32 channel_count, ma_uint32 in_rate, ma_uint32 out_rate);
    // Deletes the converter, forgets the inner source and empties both buffers.
    void uninit();

    static ma_result read(ma_data_source* source, void* frames_out, ma_uint64 frame_count, ma_uint64* frames_read);
    static ma_result seek(ma_data_source* source, ma_uint64 frame_index);
    static ma_result get_data_format(ma_data_source* source, ma_format* format, ma_uint32* channels, ma_uint32* sample_rate,
                                     ma_channel* channel_map, size_t channel_map_cap);
    static ma_result get_cursor(ma_data_source* source, ma_uint64* cursor);
    static ma_result get_length(ma_data_source* source, ma_uint64* length);
    static long pull_input(void* user_data, float** data);

    // Set by the engine's thread, read by the mixing thread.
    void set_silent(bool value) { silent.store(value, std::memory_order_relaxed); }
};

}  // namespace Brask::Audio
