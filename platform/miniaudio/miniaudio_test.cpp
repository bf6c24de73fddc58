/*
 * Checks decoding, the Vorbis header screen, the engine's mixing and attenuation, and backend
 * selection, without needing sound hardware. Encoded inputs come from the sox command, which must
 * be installed, or the tests that use it fail; malformed codebooks are built bit by bit in memory.
 * Decoders read either from a byte buffer or through the counting callbacks, which also show how
 * much was fetched. Engine tests pull the mixed frames themselves, so the amount rendered is exact
 * and does not depend on timing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/miniaudio/ma_api.h"
#include "platform/miniaudio/vorbis_screen.h"

namespace {

// Returns the bytes of a 0.1 s, 440 Hz sine at -6 dB, or an empty vector when sox fails, which
// callers must check because sox's own message is discarded. The extension in the name selects the
// format, and the process id keeps parallel runs apart. The arguments go to the shell unquoted so
// that they split into separate options.
std::vector<unsigned char> make_file(const std::string& name, const std::string& sox_args) {
    const auto path = std::filesystem::temp_directory_path() / ("kvo_ma_" + std::to_string(::getpid()) + "_" + name);
    const std::string command = "sox -n " + sox_args + " '" + path.string() + "' synth 0.1 sine 440 gain -6 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::filesystem::remove(path);
    return bytes;
}

struct DecodeCase {
    const char* name;
    const char* sox;
    // Zero keeps the file's own channel count; 1 asks for a mixdown to mono.
    ma_uint32 channels_requested;
    ma_uint32 channels;
    ma_uint32 rate;
    // A tenth of a second at the file's rate, for example 44100 * 0.1 = 4410.
    ma_uint64 frames;
};

TEST(MiniaudioDecoder, DecodesWavAndVorbisToF32WithMonoMixdown) {
    const DecodeCase cases[] = {
        {"m44.wav", "-r 44100 -c 1 -b 16", 0, 1, 44100, 4410},
        {"s48.wav", "-r 48000 -c 2 -b 16", 0, 2, 48000, 4800},
        {"s48mono.wav", "-r 48000 -c 2 -b 16", 1, 1, 48000, 4800},
        {"m48.ogg", "-r 48000 -c 1", 0, 1, 48000, 4800},
        {"s44.ogg", "-r 44100 -c 2", 1, 1, 44100, 4410},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = make_file(c.name, c.sox);
        ASSERT_FALSE(file.empty());
        ma_decoder decoder;
        ma_decoder_config config = ma_decoder_config_init(ma_format_f32, c.channels_requested, 0);
        ASSERT_EQ(ma_decoder_init_memory(file.data(), file.size(), &config, &decoder), MA_SUCCESS);
        EXPECT_EQ(decoder.outputChannels, c.channels);
        EXPECT_EQ(decoder.outputSampleRate, c.rate);
        // Room for 100 frames more than expected, so that a decoder which delivers too many is
        // noticed instead of being cut off at the right number.
        std::vector<float> pcm(size_t{c.frames + 100} * c.channels);
        ma_uint64 got = 0;
        EXPECT_EQ(ma_decoder_read_pcm_frames(&decoder, pcm.data(), c.frames + 100, &got), MA_SUCCESS);
        EXPECT_NEAR(static_cast<double>(got), static_cast<double>(c.frames), 2.0);
        float peak = 0;
        for (float v : pcm) peak = std::max(peak, std::fabs(v));
        // -6 dB is a factor of 10^(-6/20), about 0.501. Both stereo channels carry the same sine,
        // so a mixdown that averages keeps this peak, while one that adds would come near 1.0. The
        // margin leaves room for Vorbis being lossy.
        EXPECT_NEAR(peak, 0.5f, 0.08f);
        // The short read above still counted as a success; the end is reported only once no frame
        // is left. The seek that follows must bring the decoder back from that state.
        EXPECT_EQ(ma_decoder_read_pcm_frames(&decoder, pcm.data(), 16, &got), MA_AT_END);
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(ma_decoder_seek_to_pcm_frame(&decoder, 0), MA_SUCCESS);
        EXPECT_EQ(ma_decoder_read_pcm_frames(&decoder, pcm.data(), 16, &got), MA_SUCCESS);
        EXPECT_EQ(got, 16u);
        ma_decoder_uninit(&decoder);
    }
}

TEST(MiniaudioDecoder, RefusesBytesThatAreNoKnownFormat) {
    // The explicit length of 15 (4 + 4 + 7) keeps the zero bytes in the second Ogg input, where a
    // plain literal would end at the first of them.
    const std::string inputs[] = {"", "OggS", std::string("OggS\0\0\0\0garbage", 15), "RIFF\x10\0\0\0WAVEfmt ", "plain text"};
    for (const auto& input : inputs) {
        ma_decoder decoder;
        ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 0, 0);
        EXPECT_NE(ma_decoder_init_memory(input.data(), input.size(), &config, &decoder), MA_SUCCESS) << input;
    }
}

TEST(MiniaudioDecoder, PassesRealHeadersAndRefusesAHostileCommentCountAndACutSetup) {
    auto file = make_file("screen.ogg", "-r 44100 -c 1");
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(Brask::Audio::Vorbis::setup_header_is_sane(file.data(), file.size()));
    // A comment count far beyond what the packet holds.
    auto hostile = file;
    // Packet type 3 and the word "vorbis" open the comment header.
    const std::string marker("\x03vorbis", 7);
    // When nothing matches, search returns the end and the offset equals the size, which the
    // assertion below catches before any indexing.
    const auto at = static_cast<std::size_t>(std::search(hostile.begin(), hostile.end(), marker.begin(), marker.end()) - hostile.begin());
    ASSERT_LT(at, hostile.size());
    // The vendor text's length follows the 7 marker bytes, little-endian in 4 bytes, of which the
    // low two are enough here. The comment count comes after that text: with 40 vendor bytes it
    // starts at at + 7 + 4 + 40 = at + 51.
    const std::size_t vendor = hostile[at + 7] | (hostile[at + 8] << 8);
    // Gives a count of 0xFEFEFEFE, over four billion comments.
    for (int i = 0; i < 4; ++i) hostile[at + 11 + vendor + i] = 0xFE;
    EXPECT_FALSE(Brask::Audio::Vorbis::setup_header_is_sane(hostile.data(), hostile.size()));
    ma_decoder decoder;
    ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 0, 0);
    EXPECT_EQ(ma_decoder_init_memory(hostile.data(), hostile.size(), &config, &decoder), MA_INVALID_FILE);
    // The edits went into a copy, so these are still the valid bytes, and the cut alone must cause
    // the refusal.
    file.resize(file.size() / 3);  // the setup header is cut off
    EXPECT_FALSE(Brask::Audio::Vorbis::setup_header_is_sane(file.data(), file.size()));
}

// Packs fields least significant bit first, as Vorbis does.
struct BitWriter {
    std::vector<unsigned char> bytes;
    // Bits written so far; bit % 8 is the next free position in the last byte.
    std::size_t bit = 0;
    // Writes the low count bits of value; count must not exceed 64. For example put(5, 3) and then
    // put(1, 1) give the bits 1, 0, 1, 1, which is the byte 0x0D. Unused high bits of the last
    // byte stay zero.
    void put(std::uint64_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i, ++bit) {
            if (bit % 8 == 0) bytes.push_back(0);
            bytes.back() |= static_cast<unsigned char>(((value >> i) & 1u) << (bit % 8));
        }
    }
};

// An ordered codebook (all entries one length) with a lookup of the given type.
std::vector<unsigned char> codebook(std::uint64_t dimensions, std::uint64_t entries, unsigned lookup, std::uint64_t value_count) {
    BitWriter w;
    w.put(0x564342, 24);
    w.put(dimensions, 16);
    w.put(entries, 24);
    w.put(1, 1);  // ordered
    // Stored as 3 for a length of 4, and 16 codes of 4 bits fill the code tree exactly.
    w.put(3, 5);  // first length - 1
    // The run length is written in just as many bits as the entry count needs: 5 for 16, 16 for
    // 65535. A single run covers all the entries, so the length list ends there.
    unsigned bits = 0;
    for (std::uint64_t v = entries; v != 0; v >>= 1) ++bits;
    w.put(entries, bits);
    w.put(lookup, 4);
    if (lookup != 0) {
        w.put(0, 32);
        w.put(0, 32);
        w.put(3, 4);  // 4-bit values
        w.put(0, 1);
        // The caller sets the number of values apart from the other fields, so a book can promise
        // more than it holds.
        for (std::uint64_t i = 0; i < value_count; ++i) w.put(0, 4);
    }
    return w.bytes;
}

TEST(MiniaudioDecoder, RefusesVorbisCodebooksWhoseTablesWouldOverflow) {
    // Type 2 stores dimensions * entries values, 2 * 16 = 32. Type 1 stores the largest n with
    // n^dimensions <= entries, and 4^2 = 16 gives 4. With 31 values the book is 148 + 31 * 4 = 272
    // bits, exactly 34 bytes, so no padding can pass for the missing value. 65535 * 65535 is just
    // under 2^32, so a table of that many floats exceeds a 32-bit size.
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        bool sane;
    };
    const Case cases[] = {
        {"small type-2 lookup", codebook(2, 16, 2, 32), true},
        {"small type-1 lookup", codebook(2, 16, 1, 4), true},
        {"no lookup with huge dimensions", codebook(65535, 16, 0, 0), true},
        {"type-2 lookup of 65535 x 65535 values", codebook(65535, 65535, 2, 0), false},
        {"type-2 values cut short", codebook(2, 16, 2, 31), false},
        {"lookup with zero dimensions", codebook(0, 16, 1, 0), false},
        {"unknown lookup type", codebook(2, 16, 3, 0), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Brask::Audio::Vorbis::codebook_is_sane(c.bytes.data(), c.bytes.size()), c.sane) << c.name;
}

// Both callbacks keep pos within bytes, which the subtraction in counting_read needs to avoid
// wrapping. A seek moves pos but leaves delivered alone, so bytes read twice count twice.
struct CountingStream {
    std::vector<unsigned char> bytes;
    size_t pos = 0;
    size_t delivered = 0;
};

// A request past the end is shortened and still succeeds; only a read that yields nothing reports
// the end.
ma_result counting_read(ma_decoder* decoder, void* out, size_t n, size_t* got) {
    auto* s = static_cast<CountingStream*>(decoder->pUserData);
    const size_t take = std::min(n, s->bytes.size() - s->pos);
    std::memcpy(out, s->bytes.data() + s->pos, take);
    s->pos += take;
    s->delivered += take;
    *got = take;
    return take > 0 ? MA_SUCCESS : MA_AT_END;
}

ma_result counting_seek(ma_decoder* decoder, ma_int64 offset, ma_seek_origin origin) {
    auto* s = static_cast<CountingStream*>(decoder->pUserData);
    // Only absolute offsets are taken. The sign is tested before the cast, which would turn a
    // negative offset into a huge one. An offset equal to the size is allowed, and the next read
    // then reports the end.
    if (origin != ma_seek_origin_start || offset < 0 || static_cast<size_t>(offset) > s->bytes.size()) return MA_BAD_SEEK;
    s->pos = static_cast<size_t>(offset);
    return MA_SUCCESS;
}

TEST(MiniaudioDecoder, StreamsVorbisAndDecodesTheSameFramesAfterARewind) {
    const auto path = std::filesystem::temp_directory_path() / ("kvo_ma_long_" + std::to_string(::getpid()) + ".ogg");
    // Noise compresses badly, so 20 seconds make a file large enough for the headers to be a small
    // part of it.
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 '" + path.string() + "' synth 20 whitenoise gain -6 2>/dev/null").c_str()), 0);
    CountingStream stream;
    {
        std::ifstream in(path, std::ios::binary);
        stream.bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::remove(path);
    ASSERT_GT(stream.bytes.size(), 150000u);
    ma_decoder decoder;
    ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 0, 0);
    ASSERT_EQ(ma_decoder_init(counting_read, counting_seek, &stream, &config, &decoder), MA_SUCCESS);
    EXPECT_LT(stream.delivered, stream.bytes.size() / 2);  // only the headers' share was read
    std::vector<float> first(4800 * 2), again(4800 * 2);
    ma_uint64 got = 0;
    ASSERT_EQ(ma_decoder_read_pcm_frames(&decoder, first.data(), 4800, &got), MA_SUCCESS);
    ASSERT_EQ(got, 4800u);
    ASSERT_EQ(ma_decoder_seek_to_pcm_frame(&decoder, 0), MA_SUCCESS);
    ASSERT_EQ(ma_decoder_read_pcm_frames(&decoder, again.data(), 4800, &got), MA_SUCCESS);
    // Exact equality is intended: overlap left over from the earlier position would change the
    // first samples after the rewind.
    EXPECT_EQ(first, again);
    ASSERT_EQ(ma_decoder_seek_to_pcm_frame(&decoder, 1000), MA_SUCCESS);
    ASSERT_EQ(ma_decoder_read_pcm_frames(&decoder, again.data(), 10, &got), MA_SUCCESS);
    // Frame 1000 of a stereo stream starts at sample 2000, and 10 frames are 20 samples.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(again[i], first[2000 + i]) << i;
    ma_decoder_uninit(&decoder);
}

TEST(MiniaudioEngine, NullDeviceMixesALoopedSourceAndAppliesMasterVolume) {
    const auto file = make_file("loop.wav", "-r 48000 -c 1 -b 16");
    ASSERT_FALSE(file.empty());
    ma_context context;
    const ma_backend backends[] = {ma_backend_null};
    ASSERT_EQ(ma_context_init(backends, 1, nullptr, &context), MA_SUCCESS);
    ma_engine engine;
    ma_engine_config config = ma_engine_config_init();
    // The engine takes its device from this context, so it opens the null device and no real
    // output.
    config.pContext = &context;
    ASSERT_EQ(ma_engine_init(&config, &engine), MA_SUCCESS);
    ASSERT_EQ(ma_engine_set_volume(&engine, 0.5f), MA_SUCCESS);
    ma_decoder decoder;
    ma_decoder_config dc = ma_decoder_config_init(ma_format_f32, 0, 0);
    ASSERT_EQ(ma_decoder_init_memory(file.data(), file.size(), &dc, &decoder), MA_SUCCESS);
    ma_sound sound;
    // Without spatialization the level depends only on the file and the master volume.
    ASSERT_EQ(ma_sound_init_from_data_source(&engine, &decoder, MA_SOUND_FLAG_NO_SPATIALIZATION, nullptr, &sound), MA_SUCCESS);
    ma_sound_set_looping(&sound, MA_TRUE);
    ASSERT_EQ(ma_sound_start(&sound), MA_SUCCESS);
    // Three times the file's length: the loop must wrap without a gap.
    std::vector<float> out(4800 * 3 * 2);
    ASSERT_EQ(ma_device_null_pull(ma_engine_get_device(&engine), out.data(), nullptr, 4800 * 3), MA_SUCCESS);
    float last_peak = 0;
    // The last 960 samples are 480 stereo frames, 10 ms or more than four periods of the sine, so
    // the peak is certain to fall inside. A loop that stopped early would leave silence here.
    for (float v : std::vector<float>(out.end() - 960, out.end())) last_peak = std::max(last_peak, std::fabs(v));
    EXPECT_NEAR(last_peak, 0.5f * 0.5f, 0.05f);
    EXPECT_FALSE(ma_sound_at_end(&sound));
    ma_sound_set_looping(&sound, MA_FALSE);
    // Two file lengths reach past the end wherever in the file the sound stood.
    ASSERT_EQ(ma_device_null_pull(ma_engine_get_device(&engine), out.data(), nullptr, 4800 * 2), MA_SUCCESS);
    EXPECT_TRUE(ma_sound_at_end(&sound));
    // Teardown runs from user to used: the sound reads the decoder and belongs to the engine,
    // whose device belongs to the context.
    ma_sound_uninit(&sound);
    ma_decoder_uninit(&decoder);
    ma_engine_uninit(&engine);
    ma_context_uninit(&context);
}

// A mono source that gives 0.5 in every sample, for ever.
struct ConstantSource {
    // Must stay the first member, because miniaudio treats a pointer to the source as a pointer to
    // this base.
    ma_data_source_base base;
    static ma_result read(ma_data_source*, void* out, ma_uint64 n, ma_uint64* got) {
        std::fill_n(static_cast<float*>(out), n, 0.5f);
        *got = n;
        return MA_SUCCESS;
    }
    static ma_result format(ma_data_source*, ma_format* f, ma_uint32* c, ma_uint32* r, ma_channel*, size_t) {
        *f = ma_format_f32;
        *c = 1;
        *r = 48000;
        return MA_SUCCESS;
    }
    ConstantSource() {
        // Static because the base keeps a pointer to the table after the constructor returns. The
        // null entries are operations this endless source does not offer, such as seeking.
        static const ma_data_source_vtable vtable = {read, nullptr, format, nullptr, nullptr, nullptr, 0};
        ma_data_source_config config = ma_data_source_config_init();
        config.vtable = &vtable;
        ma_data_source_init(&config, this);
    }
};

TEST(MiniaudioEngine, AttenuationIsMeasuredFromTheListenerOnMonoAndStereoOutputs) {
    struct Case {
        ma_uint32 channels;
        float listener_z;
        // The gain is 1 - (d - 1) / 10 with the distance d held between 1 and 11. A listener at
        // -100 has d = 0, held at 1, so 1.0; at -94 d = 6 gives 0.5; at 0 d = 100, held at 11,
        // gives 0. Measured from the origin, all cases would be silent.
        float gain;
    };
    // Sound 100 ahead at z = -100, linear from 1 to 11; the listener moves along z.
    const Case cases[] = {{1, -100, 1.0f}, {1, -94, 0.5f}, {1, 0, 0.0f}, {2, -100, 1.0f}, {2, -94, 0.5f}, {2, 0, 0.0f}};
    for (const auto& c : cases) {
        ma_engine engine;
        ma_engine_config config = ma_engine_config_init();
        // With no device to take them from, the channel count and the sample rate must be given.
        config.noDevice = MA_TRUE;
        config.channels = c.channels;
        config.sampleRate = 48000;
        ASSERT_EQ(ma_engine_init(&config, &engine), MA_SUCCESS);
        ma_engine_listener_set_position(&engine, 0, 0, 0, c.listener_z);
        ConstantSource source;
        ma_sound sound;
        ASSERT_EQ(ma_sound_init_from_data_source(&engine, &source, MA_SOUND_FLAG_NO_PITCH, nullptr, &sound), MA_SUCCESS);
        ma_sound_set_attenuation_model(&sound, ma_attenuation_model_linear);
        ma_sound_set_min_distance(&sound, 1);
        ma_sound_set_max_distance(&sound, 11);
        // Position and distances are set before the start because the check covers the very first
        // frame.
        ma_sound_set_position(&sound, 0, 0, -100);
        ASSERT_EQ(ma_sound_start(&sound), MA_SUCCESS);
        std::vector<float> out(64 * c.channels);
        ASSERT_EQ(ma_engine_read_pcm_frames(&engine, out.data(), 64, nullptr), MA_SUCCESS);
        // On the listener's own axis the sound is centred: every channel gets the same.
        for (float v : out) ASSERT_NEAR(v, 0.5f * c.gain, 1e-5f) << c.channels << " " << c.listener_z;
        // The sound goes first, while the source and the engine it uses still exist.
        ma_sound_uninit(&sound);
        ma_engine_uninit(&engine);
    }
}

TEST(MiniaudioContext, UnavailableBackendGivesNoBackend) {
    ma_context context;
    // WASAPI exists only on Windows. As the sole candidate it leaves nothing to fall back on
    // elsewhere, and the context is never initialised, so no uninit follows.
    const ma_backend backends[] = {ma_backend_wasapi};
    EXPECT_EQ(ma_context_init(backends, 1, nullptr, &context), MA_NO_BACKEND);
    EXPECT_STREQ(ma_result_description(MA_NO_BACKEND), "No backend");
    EXPECT_STREQ(ma_get_format_name(ma_format_f32), "32-bit IEEE Floating Point");
}

}  // namespace
