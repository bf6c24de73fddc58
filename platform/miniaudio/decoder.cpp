// Decoders: WAV (PCM 8/16/24/32-bit, IEEE float) and Ogg Vorbis through stb_vorbis,
// over read/seek callbacks, producing f32. Vorbis is streamed: encoded bytes are
// pulled through the callbacks as decoding needs them. WAV is read whole at initialisation.
#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/miniaudio/ma_api.h"
#include "platform/miniaudio/vorbis_screen.h"

#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

// Turns WAV or Ogg Vorbis bytes, pulled from read and seek callbacks or from a private copy of a
// memory block, into interleaved f32 frames. init_decoder creates the backend, and init_backend
// looks at the first bytes to choose between parse_wav and open_vorbis_stream. Reads go through
// read_native, which finds WAV samples from readPointerInPCMFrames but takes Vorbis frames in
// stream order, so that cursor and the stream state have to advance together. A Vorbis seek
// rewinds the source, reopens the stream and decodes forward. The backend owns the buffers and
// lives from a successful init until ma_decoder_uninit.
struct ma_decoder_backend {
    // The complete WAV file, header included; stays empty for Vorbis.
    std::vector<unsigned char> bytes;
    // Remains unknown until a parse or open succeeds, which is how open_vorbis_stream tells a
    // first opening from a reopening.
    ma_encoding_format encoding = ma_encoding_format_unknown;
    ma_uint32 fileChannels = 0;
    ma_uint32 fileRate = 0;
    // WAV
    ma_uint32 wavBits = 0;
    bool wavFloat = false;
    // Index into bytes of the first sample, just past the data chunk's 8-byte header.
    size_t wavDataOffset = 0;
    ma_uint64 wavFrames = 0;
    // Vorbis
    stb_vorbis* vorbis = nullptr;
    // All of stb_vorbis's memory comes from this arena, so nothing it
    // allocates can outlive the decoder, whatever the input.
    std::vector<char> arena;
    // Streaming input: encoded bytes read through the callbacks and not yet
    // consumed, and the decoded frame not yet handed out.
    std::vector<unsigned char> input;
    // Start of the unconsumed part of input; the bytes before it are dropped by the next
    // fill_input that reads.
    size_t inputPos = 0;
    // Set when the source can give no more bytes. Decoding may still go on from what input holds,
    // so this is separate from streamDone, which ends decoding itself.
    bool inputDone = false;
    bool streamDone = false;
    // One pointer per channel into stb_vorbis's own buffers. They hold good only until the next
    // decode call or close, so a frame has to be handed out fully before another is decoded.
    float** pending = nullptr;
    int pendingCount = 0;
    int pendingPos = 0;
    std::vector<unsigned char> memoryCopy;  // only for ma_decoder_init_memory
    // Never exceeds memoryCopy.size(); memory_read relies on this for its subtraction.
    size_t memoryPos = 0;
    std::vector<float> native;  // one block of file-channel samples
    // The handle lives inside the arena, and the destructor body runs before the members are
    // destroyed, so the close still finds its memory there.
    ~ma_decoder_backend() {
        if (vorbis != nullptr) stb_vorbis_close(vorbis);
    }
};

namespace {

// Arena sizes for one Vorbis stream: typical files fit the first; hostile
// setup headers stop at the last.
constexpr size_t kVorbisArenaStart = 256 * 1024;
// Reached from the starting size by eight doublings: 256 KiB, 512 KiB and so on up to 64 MiB.
constexpr size_t kVorbisArenaMax = 64 * 1024 * 1024;

// The top byte is widened to unsigned before the shift, because a value of 128 or more shifted by
// 24 would not fit a signed int.
ma_uint32 le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (ma_uint32(p[3]) << 24); }
ma_uint32 le16(const unsigned char* p) { return p[0] | (p[1] << 8); }

// Walks the RIFF chunks until the data chunk, whose position and frame count it records; chunks
// after it are not looked at. The samples stay in b.bytes and are converted on each read.
ma_result parse_wav(ma_decoder_backend& b) {
    const auto& d = b.bytes;
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WAVE", 4) != 0) return MA_INVALID_FILE;
    size_t pos = 12;
    bool have_fmt = false;
    while (pos + 8 <= d.size()) {
        const ma_uint32 size = le32(&d[pos + 4]);
        const size_t body = pos + 8;
        // Cannot wrap, since the loop condition guarantees that the 8-byte chunk header lies
        // inside the file.
        const size_t avail = d.size() - body;
        if (std::memcmp(&d[pos], "fmt ", 4) == 0) {
            // The fields read below end at byte 16 of the chunk, so both the declared size and the
            // bytes really present must cover them.
            if (size < 16 || avail < 16) return MA_INVALID_FILE;
            ma_uint32 tag = le16(&d[body]);
            b.fileChannels = le16(&d[body + 2]);
            b.fileRate = le32(&d[body + 4]);
            b.wavBits = le16(&d[body + 14]);
            // The extensible layout keeps its real format tag in the first two bytes of the
            // sub-format field, 24 bytes into the chunk. A chunk too short for that field keeps
            // 0xFFFE and is refused below.
            if (tag == 0xFFFE && size >= 40 && avail >= 40) tag = le16(&d[body + 24]);
            b.wavFloat = tag == 3;
            if (tag != 1 && tag != 3) return MA_FORMAT_NOT_SUPPORTED;
            if (b.wavFloat && b.wavBits != 32) return MA_FORMAT_NOT_SUPPORTED;
            if (!b.wavFloat && b.wavBits != 8 && b.wavBits != 16 && b.wavBits != 24 && b.wavBits != 32) return MA_FORMAT_NOT_SUPPORTED;
            // Together with the bit depths accepted above, this keeps the frame size used as a
            // divisor for the data chunk from being zero.
            if (b.fileChannels == 0 || b.fileChannels > 32 || b.fileRate == 0) return MA_INVALID_FILE;
            have_fmt = true;
        } else if (std::memcmp(&d[pos], "data", 4) == 0) {
            // The frame size comes from the fmt chunk, so a data chunk that precedes it cannot be
            // measured.
            if (!have_fmt) return MA_INVALID_FILE;
            // A data chunk cut short, or one declaring more than the file holds, is played as far
            // as its bytes go.
            const size_t data_bytes = std::min<size_t>(size, avail);
            b.wavDataOffset = body;
            // Counts whole frames only. With 24-bit stereo a frame is 6 bytes, so 1000 data bytes
            // give 166 frames and the last 4 bytes are ignored.
            b.wavFrames = data_bytes / (size_t{b.wavBits / 8} * b.fileChannels);
            b.encoding = ma_encoding_format_wav;
            return MA_SUCCESS;
        }
        // Unlike the data chunk, any other chunk has to be complete, because the next header is
        // found by its size.
        if (size > avail) return MA_INVALID_FILE;
        // Chunks are padded to an even length: a 5-byte body moves pos on by 6 from its start.
        pos = body + size + (size & 1);
    }
    return MA_INVALID_FILE;
}

// Largest header prefix buffered while waiting for the three Vorbis headers.
constexpr size_t kMaxVorbisHeaderBytes = 4 * 1024 * 1024;
// Bytes requested from the callback in one call, by both fill_input and read_whole_stream.
constexpr size_t kReadBlock = 65536;
// Frames decoded per step; the backend's native buffer holds one such block.
constexpr size_t kNativeBlockFrames = 4096;

// Pulls one more block through the decoder's read callback into the input buffer.
bool fill_input(ma_decoder* decoder, ma_decoder_backend& b) {
    if (b.inputDone) return false;
    // Drops the consumed bytes so the buffer does not grow with the length of the stream. Decoded
    // samples live in the arena, so shifting these bytes leaves pending untouched.
    if (b.inputPos > 0) {
        b.input.erase(b.input.begin(), b.input.begin() + static_cast<std::ptrdiff_t>(b.inputPos));
        b.inputPos = 0;
    }
    const size_t old = b.input.size();
    // Running out of memory is treated as the end of input; the bytes already buffered remain
    // usable.
    try {
        b.input.resize(old + kReadBlock);
    } catch (const std::bad_alloc&) {
        b.input.resize(old);
        b.inputDone = true;
        return false;
    }
    size_t got = 0;
    const ma_result result = decoder->onRead(decoder, b.input.data() + old, kReadBlock, &got);
    // A count larger than the block cannot be true, so the whole read is discarded and the input
    // ends.
    if (got > kReadBlock) got = 0;
    b.input.resize(old + got);
    // Bytes that arrive together with an error or end code are kept: a read giving 100 bytes and
    // MA_AT_END returns true here, and the next call returns false.
    if (result != MA_SUCCESS || got == 0) b.inputDone = true;
    return got > 0;
}

// Opens the Vorbis stream over what the input buffer holds, reading more as
// the headers need. The stream must be at its first byte.
ma_result open_vorbis_stream(ma_decoder* decoder, ma_decoder_backend& b) {
    // The old handle has to go before the arena is refilled below, and pending with it, since both
    // point into that memory.
    if (b.vorbis != nullptr) stb_vorbis_close(b.vorbis);
    b.vorbis = nullptr;
    b.pending = nullptr;
    b.pendingCount = b.pendingPos = 0;
    b.streamDone = false;
    while (b.input.size() - b.inputPos < 4 && fill_input(decoder, b)) {
    }
    if (b.input.size() - b.inputPos < 4 || std::memcmp(b.input.data() + b.inputPos, "OggS", 4) != 0) return MA_INVALID_FILE;
    // Each failed check reads another block and tests the whole prefix again, until the check
    // passes, the input ends or 4 MiB are waiting. stb_vorbis sees the headers only after it has
    // passed.
    while (!Brask::Audio::Vorbis::setup_header_is_sane(b.input.data() + b.inputPos, b.input.size() - b.inputPos)) {
        if (b.input.size() - b.inputPos >= kMaxVorbisHeaderBytes || !fill_input(decoder, b)) return MA_INVALID_FILE;
    }
    // A reopened stream starts at the size that worked before, so a seek does not repeat the
    // doublings.
    size_t arena_size = b.arena.empty() ? kVorbisArenaStart : b.arena.size();
    for (;;) {
        try {
            // No handle is open at this point, so the arena may be reallocated and cleared for
            // each attempt.
            b.arena.assign(arena_size, 0);
        } catch (const std::bad_alloc&) {
            return MA_OUT_OF_MEMORY;
        }
        stb_vorbis_alloc alloc{b.arena.data(), static_cast<int>(b.arena.size())};
        int used = 0;
        int error = 0;
        // stb_vorbis takes lengths as int, so the size is capped at the largest int.
        const size_t avail = std::min<size_t>(b.input.size() - b.inputPos, 0x7fffffff);
        b.vorbis = stb_vorbis_open_pushdata(b.input.data() + b.inputPos, static_cast<int>(avail), &used, &error, &alloc);
        if (b.vorbis != nullptr) {
            // Skips the header bytes stb_vorbis consumed. Failed attempts leave inputPos alone, so
            // each retry starts again from the first byte.
            b.inputPos += static_cast<size_t>(used);
            break;
        }
        // Too small an arena is retried with twice the size on the same input, while a shortage of
        // data is met by reading more with the arena size unchanged.
        if (error == VORBIS_outofmem) {
            if (arena_size >= kVorbisArenaMax) return MA_OUT_OF_MEMORY;
            arena_size *= 2;
        } else if (error != VORBIS_need_more_data || b.input.size() - b.inputPos >= kMaxVorbisHeaderBytes || !fill_input(decoder, b)) {
            return MA_INVALID_FILE;
        }
    }
    stb_vorbis_info info = stb_vorbis_get_info(b.vorbis);
    if (info.channels <= 0 || info.channels > 32 || info.sample_rate == 0) return MA_INVALID_FILE;
    // On the first opening encoding is still unknown and this is skipped. Later it matters because
    // native and the output format were set up for the first channel count and rate.
    if (b.encoding == ma_encoding_format_vorbis && (b.fileChannels != static_cast<ma_uint32>(info.channels) || b.fileRate != info.sample_rate))
        return MA_INVALID_DATA;  // a reopened stream must match the first opening
    b.fileChannels = static_cast<ma_uint32>(info.channels);
    b.fileRate = info.sample_rate;
    b.encoding = ma_encoding_format_vorbis;
    return MA_SUCCESS;
}

// Decodes up to `count` interleaved frames of the stream.
ma_uint64 read_vorbis(ma_decoder* decoder, ma_decoder_backend& b, float* out, ma_uint64 count) {
    const ma_uint32 fc = b.fileChannels;
    ma_uint64 total = 0;
    while (total < count) {
        // Leftover samples go out before anything new is decoded. If 1024 are pending and 300 are
        // wanted, pendingPos becomes 300 and the other 724 wait for the next call.
        if (b.pendingPos < b.pendingCount) {
            const ma_uint64 take = std::min<ma_uint64>(count - total, static_cast<ma_uint64>(b.pendingCount - b.pendingPos));
            for (ma_uint64 i = 0; i < take; ++i)
                for (ma_uint32 c = 0; c < fc; ++c) out[(total + i) * fc + c] = b.pending[c][b.pendingPos + i];
            b.pendingPos += static_cast<int>(take);
            total += take;
            continue;
        }
        if (b.streamDone || b.vorbis == nullptr) break;
        int channels = 0;
        int samples = 0;
        float** output = nullptr;
        // May be zero once the buffer is drained; the decoder then uses nothing and the branch
        // below fetches more.
        const size_t avail = std::min<size_t>(b.input.size() - b.inputPos, 0x7fffffff);
        const int used = stb_vorbis_decode_frame_pushdata(b.vorbis, b.input.data() + b.inputPos, static_cast<int>(avail), &channels, &output, &samples);
        if (used < 0 || static_cast<size_t>(used) > avail) {
            b.streamDone = true;
            break;
        }
        b.inputPos += static_cast<size_t>(used);
        // Bytes can be consumed without yielding samples, as happens with the first audio packet;
        // the loop then simply decodes again. Only when no bytes were used and no samples came is
        // more input needed.
        if (samples > 0) {
            // The copy loop above indexes fc channel pointers, so a frame with another channel
            // count ends the stream.
            if (channels != static_cast<int>(fc) || output == nullptr) {
                b.streamDone = true;
                break;
            }
            b.pending = output;
            b.pendingCount = samples;
            b.pendingPos = 0;
        } else if (used == 0 && !fill_input(decoder, b)) {
            b.streamDone = true;
        }
    }
    return total;
}

// Converts one sample of the width parse_wav accepted to f32. Integer formats are divided by their
// negative full scale, so the lowest value becomes exactly -1.0.
float wav_sample(const ma_decoder_backend& b, const unsigned char* p) {
    switch (b.wavBits) {
        // 8-bit WAV is unsigned with silence at 128: 0 becomes -1.0, 128 becomes 0 and 255 becomes
        // about 0.992.
        case 8: return (static_cast<int>(p[0]) - 128) / 128.0f;
        case 16: return static_cast<std::int16_t>(le16(p)) / 32768.0f;
        case 24: {
            // The three bytes are placed at the top of the word and shifted back down to extend
            // the sign. Bytes 00 00 80 form 0x80000000, which shifts to -8388608 and yields -1.0.
            std::int32_t v = static_cast<std::int32_t>((p[0] << 8) | (p[1] << 16) | (ma_uint32(p[2]) << 24)) >> 8;
            return v / 8388608.0f;
        }
        default: {
            ma_uint32 raw = le32(p);
            // Float samples are passed on bit for bit, without clamping, so values beyond 1.0
            // survive.
            if (b.wavFloat) {
                float f;
                std::memcpy(&f, &raw, 4);
                return f;
            }
            return static_cast<std::int32_t>(raw) / 2147483648.0f;
        }
    }
}

// Reads up to `count` frames in the file's own channel layout into `out`.
ma_uint64 read_native(ma_decoder* decoder, float* out, ma_uint64 count) {
    ma_decoder_backend& b = *decoder->pBackend;
    // WAV position is nothing but the caller's cursor, which this function reads and does not
    // move. Vorbis keeps its own position in the backend, so there the cursor only reports it.
    if (b.encoding == ma_encoding_format_wav) {
        const ma_uint64 cursor = decoder->readPointerInPCMFrames;
        // At or past the end this gives 0 frames, which the callers take as the end.
        const ma_uint64 n = cursor >= b.wavFrames ? 0 : std::min(count, b.wavFrames - cursor);
        const size_t stride = size_t{b.wavBits / 8};
        const unsigned char* p = b.bytes.data() + b.wavDataOffset + cursor * stride * b.fileChannels;
        const ma_uint64 samples = n * b.fileChannels;
        if (b.wavBits == 16) {
            // Matches what wav_sample returns for 16 bits, because 1/32768 is a power of two and
            // exact in float.
            for (ma_uint64 i = 0; i < samples; ++i) out[i] = static_cast<std::int16_t>(le16(p + 2 * i)) * (1.0f / 32768.0f);
        } else {
            for (ma_uint64 i = 0; i < samples; ++i, p += stride) out[i] = wav_sample(b, p);
        }
        return n;
    }
    return read_vorbis(decoder, b, out, count);
}

// These adapters let generic data source code drive a decoder. The source they receive is the
// decoder itself, as init_backend registers it.
ma_result decoder_on_read(ma_data_source* s, void* out, ma_uint64 n, ma_uint64* r) {
    return ma_decoder_read_pcm_frames(static_cast<ma_decoder*>(s), out, n, r);
}
ma_result decoder_on_seek(ma_data_source* s, ma_uint64 frame) { return ma_decoder_seek_to_pcm_frame(static_cast<ma_decoder*>(s), frame); }
ma_result decoder_on_format(ma_data_source* s, ma_format* f, ma_uint32* c, ma_uint32* r, ma_channel* map, size_t cap) {
    return ma_decoder_get_data_format(static_cast<ma_decoder*>(s), f, c, r, map, cap);
}
ma_result decoder_on_cursor(ma_data_source* s, ma_uint64* c) { return ma_decoder_get_cursor_in_pcm_frames(static_cast<ma_decoder*>(s), c); }
ma_result decoder_on_length(ma_data_source* s, ma_uint64* l) { return ma_decoder_get_length_in_pcm_frames(static_cast<ma_decoder*>(s), l); }

// Entries are matched by position, so their order has to follow the vtable's declaration.
const ma_data_source_vtable kDecoderVtable = {decoder_on_read, decoder_on_seek, decoder_on_format, decoder_on_cursor, decoder_on_length, nullptr, 0};

// Callbacks over the copy that ma_decoder_init_memory keeps in the backend.
ma_result memory_read(ma_decoder* decoder, void* out, size_t n, size_t* got) {
    if (got) *got = 0;
    ma_decoder_backend* b = decoder->pBackend;
    if (b == nullptr) return MA_INVALID_OPERATION;
    const size_t take = std::min(n, b->memoryCopy.size() - b->memoryPos);
    if (take > 0) std::memcpy(out, b->memoryCopy.data() + b->memoryPos, take);
    b->memoryPos += take;
    if (got) *got = take;
    // Nothing copied counts as the end, including when zero bytes were asked for.
    return take > 0 ? MA_SUCCESS : MA_AT_END;
}

ma_result memory_seek(ma_decoder* decoder, ma_int64 offset, ma_seek_origin origin) {
    ma_decoder_backend* b = decoder->pBackend;
    if (b == nullptr) return MA_INVALID_OPERATION;
    const auto size = static_cast<ma_int64>(b->memoryCopy.size());
    const ma_int64 base = origin == ma_seek_origin_start ? 0 : origin == ma_seek_origin_current ? static_cast<ma_int64>(b->memoryPos) : size;
    // Compares without adding base and offset first, so an extreme offset cannot overflow. With
    // 100 bytes and position 40, a relative -41 is refused and +60 lands on the end, which is
    // allowed.
    if (offset < -base || offset > size - base) return MA_BAD_SEEK;
    b->memoryPos = static_cast<size_t>(base + offset);
    return MA_SUCCESS;
}

}  // namespace

// Zero for channels or sample_rate asks init_backend to take the file's own value.
ma_decoder_config ma_decoder_config_init(ma_format format, ma_uint32 channels, ma_uint32 sample_rate) {
    ma_decoder_config config;
    config.format = format;
    config.channels = channels;
    config.sampleRate = sample_rate;
    return config;
}

namespace {

// Appends to b.bytes, which already holds the block init_backend read to recognise the file.
ma_result read_whole_stream(ma_decoder* decoder, ma_decoder_backend& b) {
    try {
        unsigned char block[kReadBlock];
        for (;;) {
            size_t got = 0;
            ma_result result = decoder->onRead(decoder, block, sizeof block, &got);
            if (got > sizeof block) return MA_ERROR;
            // Checked before the append, so b.bytes does not grow past the limit here.
            if (b.bytes.size() + got > MA_DECODER_MAX_STREAM_BYTES) return MA_TOO_BIG;
            b.bytes.insert(b.bytes.end(), block, block + got);
            // A successful read of zero bytes also means the end; otherwise a source that never
            // reports MA_AT_END would loop forever.
            if (result == MA_AT_END || (result == MA_SUCCESS && got == 0)) return MA_SUCCESS;
            if (result != MA_SUCCESS) return result;
        }
    } catch (const std::bad_alloc&) {
        return MA_OUT_OF_MEMORY;
    }
}

ma_result init_backend(ma_decoder* decoder, ma_decoder_backend& b, const ma_decoder_config& config) {
    // The first bytes tell a RIFF file (read whole) from an Ogg stream (streamed).
    while (b.input.size() < 4 && fill_input(decoder, b)) {
    }
    const bool riff = b.input.size() >= 4 && std::memcmp(b.input.data(), "RIFF", 4) == 0;
    ma_result result = MA_INVALID_FILE;
    if (config.encodingFormat == ma_encoding_format_wav || (config.encodingFormat == ma_encoding_format_unknown && riff)) {
        // A moved-from vector has no guaranteed contents, hence the explicit clear after it.
        b.bytes = std::move(b.input);
        b.input.clear();
        // When fill_input has already marked the input finished, the bytes in hand are parsed as
        // they are.
        result = b.inputDone ? MA_SUCCESS : read_whole_stream(decoder, b);
        if (result == MA_SUCCESS) result = parse_wav(b);
    } else if (config.encodingFormat == ma_encoding_format_vorbis || config.encodingFormat == ma_encoding_format_unknown) {
        result = open_vorbis_stream(decoder, b);
    } else {
        result = MA_FORMAT_NOT_SUPPORTED;
    }
    if (result != MA_SUCCESS) return result;
    // There is no resampling: a requested rate has to equal the file's or be 0.
    if (config.sampleRate != 0 && config.sampleRate != b.fileRate) return MA_FORMAT_NOT_SUPPORTED;
    // The only channel conversion is a mix down to mono. A 6-channel file accepts 0, 1 or 6, and a
    // request for 2 is refused.
    if (config.channels != 0 && config.channels != 1 && config.channels != b.fileChannels) return MA_FORMAT_NOT_SUPPORTED;
    decoder->outputFormat = ma_format_f32;
    decoder->outputChannels = config.channels == 0 ? b.fileChannels : config.channels;
    decoder->outputSampleRate = b.fileRate;
    try {
        b.native.resize(kNativeBlockFrames * b.fileChannels);
    } catch (const std::bad_alloc&) {
        return MA_OUT_OF_MEMORY;
    }
    ma_data_source_config ds = ma_data_source_config_init();
    ds.vtable = &kDecoderVtable;
    return ma_data_source_init(&ds, decoder);
}

ma_result init_decoder(ma_decoder_read_proc on_read, ma_decoder_seek_proc on_seek, void* user_data, const ma_decoder_config* config,
                       ma_decoder* decoder, const void* memory, size_t memory_size) {
    if (decoder == nullptr || on_read == nullptr || config == nullptr) return MA_INVALID_ARGS;
    // Reset before the later checks, so that a decoder whose init fails there has no backend and
    // is refused by the read and seek functions.
    decoder->ds.vtable = nullptr;
    decoder->outputFormat = ma_format_unknown;
    decoder->outputChannels = 0;
    decoder->outputSampleRate = 0;
    decoder->readPointerInPCMFrames = 0;
    decoder->pBackend = nullptr;
    // f32 is the one output format; unknown is taken to mean the same.
    if (config->format != ma_format_unknown && config->format != ma_format_f32) return MA_FORMAT_NOT_SUPPORTED;
    decoder->onRead = on_read;
    decoder->onSeek = on_seek;
    decoder->pUserData = user_data;
    auto backend = std::unique_ptr<ma_decoder_backend>(new (std::nothrow) ma_decoder_backend);
    if (!backend) return MA_OUT_OF_MEMORY;
    if (memory != nullptr) {
        try {
            backend->memoryCopy.assign(static_cast<const unsigned char*>(memory), static_cast<const unsigned char*>(memory) + memory_size);
        } catch (const std::bad_alloc&) {
            return MA_OUT_OF_MEMORY;
        }
    }
    decoder->pBackend = backend.get();  // the memory callbacks reach their bytes through it
    const ma_result result = init_backend(decoder, *backend, *config);
    if (result != MA_SUCCESS) {
        // The unique_ptr frees the backend on return, so the decoder must not keep pointing at it.
        decoder->pBackend = nullptr;
        decoder->ds.vtable = nullptr;
        return result;
    }
    // From here the decoder owns the backend, and ma_decoder_uninit deletes it.
    backend.release();
    return MA_SUCCESS;
}

}  // namespace

// on_seek may be null. WAV seeks by moving the cursor and never calls it, but a Vorbis stream then
// refuses every seek.
ma_result ma_decoder_init(ma_decoder_read_proc on_read, ma_decoder_seek_proc on_seek, void* user_data, const ma_decoder_config* config,
                          ma_decoder* decoder) {
    return init_decoder(on_read, on_seek, user_data, config, decoder, nullptr, 0);
}

// The block is copied, so the caller may release data once this returns.
ma_result ma_decoder_init_memory(const void* data, size_t size, const ma_decoder_config* config, ma_decoder* decoder) {
    if (data == nullptr && size != 0) return MA_INVALID_ARGS;
    // A null block of size 0 is replaced by a valid address, so that init_decoder sees a memory
    // source and takes an empty copy; no byte is read through it.
    static const unsigned char kEmpty = 0;
    return init_decoder(memory_read, memory_seek, nullptr, config, decoder, data == nullptr ? &kEmpty : data, size);
}

ma_result ma_decoder_uninit(ma_decoder* decoder) {
    if (decoder == nullptr) return MA_INVALID_ARGS;
    // Deleting null does nothing, so this also works after a failed init that cleared pBackend.
    delete decoder->pBackend;
    decoder->pBackend = nullptr;
    ma_data_source_uninit(decoder);
    return MA_SUCCESS;
}

ma_result ma_decoder_read_pcm_frames(ma_decoder* decoder, void* frames_out, ma_uint64 frame_count, ma_uint64* frames_read) {
    if (frames_read) *frames_read = 0;
    // A request for zero frames is an error here, not an empty success.
    if (decoder == nullptr || decoder->pBackend == nullptr || frame_count == 0) return MA_INVALID_ARGS;
    ma_decoder_backend& b = *decoder->pBackend;
    auto* out = static_cast<float*>(frames_out);
    const ma_uint32 fc = b.fileChannels;
    ma_uint64 total = 0;
    while (total < frame_count) {
        // Capped at what native holds, as the block may be decoded there.
        const ma_uint64 want = std::min<ma_uint64>(frame_count - total, kNativeBlockFrames);
        // With equal channel counts samples go straight into the caller's buffer. With a null
        // buffer they are decoded into native and dropped, which skips frames while the cursor
        // still advances.
        const bool direct = out != nullptr && decoder->outputChannels == fc;
        float* dst = out == nullptr ? nullptr : out + total * decoder->outputChannels;
        const ma_uint64 got = read_native(decoder, direct ? dst : b.native.data(), want);
        if (got == 0) break;
        if (out != nullptr && !direct) {
            for (ma_uint64 i = 0; i < got; ++i) {
                float sum = 0;
                for (ma_uint32 c = 0; c < fc; ++c) sum += b.native[i * fc + c];
                // Reached only for mono output, the one mismatch init_backend allows, so one value
                // per frame is written. Channels 0.5 and -0.1 average to 0.2.
                dst[i] = sum / static_cast<float>(fc);
            }
        }
        total += got;
        // Must be updated inside the loop, because the next WAV block is located from this cursor.
        decoder->readPointerInPCMFrames += got;
        if (got < want) break;
    }
    if (frames_read) *frames_read = total;
    // A short read is still a success; MA_AT_END is returned only when no frame came out.
    return total > 0 ? MA_SUCCESS : MA_AT_END;
}

ma_result ma_decoder_seek_to_pcm_frame(ma_decoder* decoder, ma_uint64 frame_index) {
    if (decoder == nullptr || decoder->pBackend == nullptr) return MA_INVALID_ARGS;
    ma_decoder_backend& b = *decoder->pBackend;
    if (b.encoding == ma_encoding_format_wav) {
        // Seeking exactly to the end is allowed, and the next read then reports MA_AT_END.
        if (frame_index > b.wavFrames) return MA_BAD_SEEK;
        decoder->readPointerInPCMFrames = frame_index;
        return MA_SUCCESS;
    }
    // A stream is reopened from its first byte and decoded up to the target.
    if (decoder->onSeek == nullptr || decoder->onSeek(decoder, 0, ma_seek_origin_start) != MA_SUCCESS) return MA_BAD_SEEK;
    // The source is now at its first byte, so buffered bytes from the old position have to go
    // before the headers are read again.
    b.input.clear();
    b.inputPos = 0;
    b.inputDone = false;
    decoder->readPointerInPCMFrames = 0;
    const ma_result result = open_vorbis_stream(decoder, b);
    if (result != MA_SUCCESS) {
        // open_vorbis_stream clears this flag early, so it is set again to make later reads return
        // nothing after a failed reopening.
        b.streamDone = true;
        return result;
    }
    // Frames before the target are decoded and discarded, so the cost grows with the target: frame
    // 10000 takes steps of at most 4096 frames.
    while (decoder->readPointerInPCMFrames < frame_index) {
        const ma_uint64 want = std::min<ma_uint64>(frame_index - decoder->readPointerInPCMFrames, kNativeBlockFrames);
        const ma_uint64 got = read_vorbis(decoder, b, b.native.data(), want);
        // The stream ended before the target; the cursor stays at the number of frames that were
        // decoded.
        if (got == 0) return MA_BAD_SEEK;
        decoder->readPointerInPCMFrames += got;
    }
    return MA_SUCCESS;
}

ma_result ma_decoder_get_data_format(ma_decoder* decoder, ma_format* format, ma_uint32* channels, ma_uint32* sample_rate,
                                     ma_channel* channel_map, size_t channel_map_cap) {
    if (decoder == nullptr || decoder->pBackend == nullptr) return MA_INVALID_ARGS;
    if (format) *format = decoder->outputFormat;
    if (channels) *channels = decoder->outputChannels;
    if (sample_rate) *sample_rate = decoder->outputSampleRate;
    // Stereo gives 2, 3 and six channels give 2 to 7; entries beyond the channel count are left
    // unwritten.
    if (channel_map != nullptr) {
        // Standard order: mono, or front left/right then the rest in sequence.
        for (size_t i = 0; i < channel_map_cap && i < decoder->outputChannels; ++i)
            channel_map[i] = static_cast<ma_channel>(decoder->outputChannels == 1 ? 1 : 2 + i);
    }
    return MA_SUCCESS;
}

ma_result ma_decoder_get_cursor_in_pcm_frames(ma_decoder* decoder, ma_uint64* cursor) {
    if (cursor == nullptr || decoder == nullptr) return MA_INVALID_ARGS;
    *cursor = decoder->readPointerInPCMFrames;
    return MA_SUCCESS;
}

ma_result ma_decoder_get_length_in_pcm_frames(ma_decoder* decoder, ma_uint64* length) {
    if (length == nullptr) return MA_INVALID_ARGS;
    *length = 0;
    if (decoder == nullptr || decoder->pBackend == nullptr) return MA_INVALID_ARGS;
    const ma_decoder_backend& b = *decoder->pBackend;
    // Length has already been set to 0, so callers need the result code to tell an unknown length
    // from an empty file.
    if (b.encoding != ma_encoding_format_wav) return MA_NOT_IMPLEMENTED;  // a stream's length is known only at its end
    *length = b.wavFrames;
    return MA_SUCCESS;
}
