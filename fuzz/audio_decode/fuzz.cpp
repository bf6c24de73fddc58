// Feeds arbitrary bytes through the decoder path a played sound takes: the
// decoder over bounded read/seek callbacks, the format check, the 16-frame
// validation read, a rewind, and streaming through the resampler.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "client/audio/resampled_source.h"
#include "platform/miniaudio/ma_api.h"

namespace {

// A borrowed input with a read cursor. The decoder holds a pointer to it, so it must stay in place
// until the decoder is uninitialised.
struct Bytes {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
};

ma_result read_bytes(ma_decoder* decoder, void* out, size_t n, size_t* got) {
    auto* b = static_cast<Bytes*>(decoder->pUserData);
    *got = 0;
    if (b->position >= b->size) return MA_AT_END;
    // A read near the end is short but succeeds: with 10 bytes left, a request for 4096 yields 10,
    // and the next call reports the end.
    const std::size_t take = std::min(n, b->size - b->position);
    std::memcpy(out, b->data + b->position, take);
    b->position += take;
    *got = take;
    return MA_SUCCESS;
}

ma_result seek_bytes(ma_decoder* decoder, ma_int64 offset, ma_seek_origin origin) {
    auto* b = static_cast<Bytes*>(decoder->pUserData);
    // Seeking from the end, or from any other origin, maps to -1 and is refused below.
    const ma_int64 base = origin == ma_seek_origin_start ? 0 : origin == ma_seek_origin_current ? static_cast<ma_int64>(b->position) : -1;
    // A position equal to the size is allowed; the next read then reports the end.
    if (base < 0 || base + offset < 0 || base + offset > static_cast<ma_int64>(b->size)) return MA_BAD_SEEK;
    b->position = static_cast<std::size_t>(base + offset);
    return MA_SUCCESS;
}

// Bounds the work per input so the fuzzer keeps its pace.
constexpr ma_uint64 kMaxFrames = 1 << 15;

void run(const std::uint8_t* data, std::size_t size, ma_encoding_format encoding, ma_uint32 channels) {
    Bytes bytes{data, size, 0};
    ma_decoder decoder;
    // The sample rate 0 keeps the stream's own rate, and a channel count of 0 does the same for
    // its channels.
    ma_decoder_config config = ma_decoder_config_init(ma_format_f32, channels, 0);
    config.encodingFormat = encoding;
    if (ma_decoder_init(read_bytes, seek_bytes, &bytes, &config, &decoder) != MA_SUCCESS) return;
    ma_format format;
    ma_uint32 out_channels = 0, rate = 0;
    ma_decoder_get_data_format(&decoder, &format, &out_channels, &rate, nullptr, 0);
    // Also bounds the block allocated below. Formats outside these limits skip the streaming but
    // still reach the uninit.
    if (out_channels >= 1 && out_channels <= 32 && rate >= 8000 && rate <= 384000) {
        std::vector<float> block(size_t{1024} * out_channels);
        ma_uint64 got = 0;
        ma_decoder_read_pcm_frames(&decoder, block.data(), 16, &got);
        ma_decoder_seek_to_pcm_frame(&decoder, 0);
        // Declared inside this block so that it is destroyed before the decoder it reads from is
        // uninitialised.
        Brask::Audio::ResampledSource resampler;
        ma_data_source* source = &decoder;
        // If the resampler fails to start, streaming goes on with the decoder itself.
        if (rate != 48000 && resampler.init(&decoder, out_channels, rate, 48000) == MA_SUCCESS) source = &resampler;
        ma_uint64 total = 0;
        while (total < kMaxFrames && ma_data_source_read_pcm_frames(source, block.data(), 1024, &got) == MA_SUCCESS && got > 0) total += got;
        ma_data_source_seek_to_pcm_frame(source, 100);
    }
    ma_decoder_uninit(&decoder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The same bytes run as mono Vorbis, as Vorbis with its own channel count, and with the format
    // left for miniaudio to detect.
    run(data, size, ma_encoding_format_vorbis, 1);
    run(data, size, ma_encoding_format_vorbis, 0);
    run(data, size, ma_encoding_format_unknown, 0);
    return 0;
}
