/*
 * Checks that audio converted once and cached equals, sample for sample, what the streaming
 * converter delivers, and that the cache hits, evicts and refuses as intended. Tones are encoded
 * to Ogg Vorbis and decoded from memory; one decoder feeds `ResampledSource`, another the cache,
 * and the two streams are compared with exact equality, not a tolerance. The cache tests keep or
 * drop the returned shared pointers to mark a file as in use or free. Two tests go through
 * `ClientAudioEngine` on the null backend, so they need no sound device.
 */
#include "client/audio/converted_audio.h"

#include <gtest/gtest.h>

#include <vector>

#include "client/audio/audio_test_support.h"
#include "client/audio/client_audio_engine.h"
#include "client/audio/resampled_source.h"

namespace Brask::Audio {
namespace {

using Testing::ScratchDir;

// An Ogg Vorbis file made by sox, decoded from memory as the engine decodes it.
class OggInMemory {
public:
    OggInMemory(const ScratchDir& dir, const char* name, int rate, int channels, double seconds, double frequency) {
        const auto file = dir.path() / name;
        Testing::make_tone(file, rate, channels, seconds, frequency);
        bytes_ = Testing::read_bytes(file);
        digest_ = sha256(std::span<const std::uint8_t>(bytes_));
    }
    // The decoders read straight from `bytes_`, so they are closed here, in the destructor body,
    // before the members are destroyed.
    ~OggInMemory() {
        for (auto& d : decoders_) ma_decoder_uninit(d.get());
    }
    // Gives a new decoder at frame 0 over the same bytes, owned by this object. Earlier pointers
    // stay valid when the vector grows, because it moves the `unique_ptr`s and not the decoders.
    ma_decoder* open() {
        auto decoder = std::make_unique<ma_decoder>();
        // Zero channels and zero rate keep the file's own, so miniaudio does no rate conversion of
        // its own before the source under test.
        ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 0, 0);
        config.encodingFormat = ma_encoding_format_vorbis;
        EXPECT_EQ(ma_decoder_init_memory(bytes_.data(), bytes_.size(), &config, decoder.get()), MA_SUCCESS);
        decoders_.push_back(std::move(decoder));
        return decoders_.back().get();
    }
    ConvertedAudioKey key(ma_uint32 channels, ma_uint32 rate) const { return {digest_, channels, rate, 48000}; }

private:
    std::vector<std::uint8_t> bytes_;
    Sha256Digest digest_{};
    std::vector<std::unique_ptr<ma_decoder>> decoders_;
};

// Everything a source delivers, read in blocks of `block` frames.
std::vector<float> read_all(ma_data_source* source, ma_uint32 channels, ma_uint64 block) {
    std::vector<float> all;
    std::vector<float> buffer(block * channels);
    ma_uint64 got = 0;
    // A short last block must come with MA_SUCCESS to be kept: frames delivered along with any
    // other result are dropped. `got` counts frames, so 333 stereo frames append 666 floats.
    while (ma_data_source_read_pcm_frames(source, buffer.data(), block, &got) == MA_SUCCESS)
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got * channels));
    return all;
}

TEST(ConvertedAudio, EqualsTheStreamingConverterSampleForSample) {
    ScratchDir dir;
    for (const int channels : {1, 2}) {
        OggInMemory ogg(dir, channels == 1 ? "mono.ogg" : "stereo.ogg", 44100, channels, 0.7, 1000.0);
        const auto c = static_cast<ma_uint32>(channels);
        ResampledSource streaming;
        ASSERT_EQ(streaming.init(ogg.open(), c, 44100, 48000), MA_SUCCESS);
        // The mixer's block size, which the conversion itself does not use.
        const auto expected = read_all(&streaming, c, 512);
        // 0.7 s at 48 kHz is 33,600 frames; the lower floor allows for the tail the converter does
        // not deliver. Without it, two empty streams would compare equal and pass.
        ASSERT_GT(expected.size(), 30000u * c);

        ConvertedAudioCache cache;
        // The conversion reads this decoder to its end. It can still be handed to the
        // `ConvertedSource` below, which needs it for format and channel map, not for samples.
        ma_decoder* decoder = ogg.open();
        auto audio = cache.find_or_convert(ogg.key(c, 44100), decoder);
        ASSERT_NE(audio, nullptr);
        ASSERT_EQ(audio->samples.size(), expected.size()) << channels;
        for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(audio->samples[i], expected[i]) << channels << " sample " << i;

        ConvertedSource source;
        ASSERT_EQ(source.init(audio, decoder), MA_SUCCESS);
        // 333 divides neither the 512 frames read above nor the converter's 4096, so a cursor
        // error at a block edge would show.
        EXPECT_EQ(read_all(&source, c, 333), expected) << channels;
    }
}

TEST(ConvertedAudio, SourceAnswersAsTheStreamingSourceDoes) {
    ScratchDir dir;
    OggInMemory ogg(dir, "tone.ogg", 44100, 1, 0.3, 500.0);
    ConvertedAudioCache cache;
    ma_decoder* decoder = ogg.open();
    auto audio = cache.find_or_convert(ogg.key(1, 44100), decoder);
    ASSERT_NE(audio, nullptr);
    ConvertedSource source;
    ASSERT_EQ(source.init(audio, decoder), MA_SUCCESS);
    float out[8];
    // Starts at a nonzero value so that the check below proves `read` writes 0 even when it
    // refuses the call.
    ma_uint64 got = 5;
    EXPECT_EQ(ConvertedSource::read(&source, out, 0, &got), MA_INVALID_ARGS);
    EXPECT_EQ(got, 0u);
    ma_format format = ma_format_unknown;
    ma_uint32 channels = 0, rate = 0;
    EXPECT_EQ(ma_data_source_get_data_format(&source, &format, &channels, &rate, nullptr, 0), MA_SUCCESS);
    EXPECT_EQ(format, ma_format_f32);
    EXPECT_EQ(channels, 1u);
    EXPECT_EQ(rate, 48000u);
    ma_uint64 length = 9;
    EXPECT_EQ(ma_data_source_get_length_in_pcm_frames(&source, &length), MA_NOT_IMPLEMENTED);
    EXPECT_EQ(length, 0u);
    // Past the end: at-end, the cursor at the frames that exist, then nothing to read.
    EXPECT_EQ(ConvertedSource::seek(&source, 10'000'000), MA_AT_END);
    ma_uint64 cursor = 0;
    EXPECT_EQ(ConvertedSource::get_cursor(&source, &cursor), MA_SUCCESS);
    EXPECT_EQ(cursor, audio->frames());
    EXPECT_EQ(ConvertedSource::read(&source, out, 8, &got), MA_AT_END);
    // Looping wraps to the start.
    ASSERT_EQ(ConvertedSource::seek(&source, audio->frames() - 3), MA_SUCCESS);
    // Looping is done by miniaudio's generic read, not by `ConvertedSource::read`, so the next
    // read goes through the `ma_data_source` function. Of its 8 frames, 3 are the last of the
    // stream and 5 the first, hence `out[3 + i]` against `samples[i]`.
    ma_data_source_set_looping(&source, MA_TRUE);
    ASSERT_EQ(ma_data_source_read_pcm_frames(&source, out, 8, &got), MA_SUCCESS);
    EXPECT_EQ(got, 8u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(out[3 + i], audio->samples[i]) << i;
    ConvertedSource empty;
    EXPECT_EQ(empty.init(nullptr, decoder), MA_INVALID_ARGS);
}

TEST(ConvertedAudio, ConvertsEachFileOnceAndAnotherHashAgain) {
    ScratchDir dir;
    OggInMemory first(dir, "a.ogg", 44100, 1, 0.2, 500.0);
    OggInMemory changed(dir, "b.ogg", 44100, 1, 0.2, 700.0);
    ConvertedAudioCache cache;
    auto a = cache.find_or_convert(first.key(1, 44100), first.open());
    ASSERT_NE(a, nullptr);
    // A hit neither converts nor reads the decoder it is handed.
    EXPECT_EQ(cache.find_or_convert(first.key(1, 44100), nullptr), a);
    EXPECT_EQ(cache.conversions(), 1u);
    // Same file at another rate, and a changed file: converted again.
    auto other_rate = cache.find_or_convert(first.key(1, 32000), first.open());
    ASSERT_NE(other_rate, nullptr);
    EXPECT_NE(other_rate->samples.size(), a->samples.size());
    auto b = cache.find_or_convert(changed.key(1, 44100), changed.open());
    ASSERT_NE(b, nullptr);
    // Compares the samples, not the pointers: two entries with equal contents would fail here.
    EXPECT_NE(b->samples, a->samples);
    EXPECT_EQ(cache.conversions(), 3u);
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.bytes(), a->bytes() + b->bytes() + other_rate->bytes());
}

TEST(ConvertedAudio, TheByteBoundEvictsTheLeastRecentlyUsedFileNotInUse) {
    ScratchDir dir;
    OggInMemory files[] = {{dir, "1.ogg", 44100, 1, 0.2, 300.0},
                           {dir, "2.ogg", 44100, 1, 0.2, 400.0},
                           {dir, "3.ogg", 44100, 1, 0.2, 500.0}};
    // Measures one converted file with a throwaway cache. The three tones last equally long, so
    // this size stands for the others too.
    const std::size_t one_file = ConvertedAudioCache().find_or_convert(files[0].key(1, 44100), files[0].open())->bytes();
    // Room for two and a half files: the third needs one whole file where only half of one is
    // free, so something must go.
    ConvertedAudioCache cache(one_file * 2 + one_file / 2);
    // A weak pointer leaves the cache as the only owner, which makes this entry evictable and lets
    // `expired()` show when it was freed.
    std::weak_ptr<const ConvertedAudio> first = cache.find_or_convert(files[0].key(1, 44100), files[0].open());
    auto second = cache.find_or_convert(files[1].key(1, 44100), files[1].open());  // still playing
    ASSERT_FALSE(first.expired());
    ASSERT_NE(second, nullptr);
    auto third = cache.find_or_convert(files[2].key(1, 44100), files[2].open());
    ASSERT_NE(third, nullptr);
    EXPECT_TRUE(first.expired()) << "the unused oldest file was kept";
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_LE(cache.bytes(), cache.capacity_bytes());
    // With a null decoder only a hit can return audio, so this proves the entry stayed. The same
    // trick is used for the third file below.
    EXPECT_EQ(cache.find_or_convert(files[1].key(1, 44100), nullptr), second);
    // Both kept files in use: no room, so the caller streams; nothing is evicted.
    EXPECT_EQ(cache.find_or_convert(files[0].key(1, 44100), files[0].open()), nullptr);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.find_or_convert(files[2].key(1, 44100), nullptr), third);
}

TEST(ConvertedAudio, AFileTooLongIsRememberedAndStreamed) {
    ScratchDir dir;
    OggInMemory ogg(dir, "long.ogg", 44100, 1, 0.5, 500.0);
    // The 0.5 s tone becomes about 24,000 samples, or 96,000 bytes: over the 40,000 allowed per
    // file but well within the 1 MiB capacity, so it is the file limit that refuses it.
    ConvertedAudioCache cache(1 << 20, 40000);  // 10,000 samples at most
    EXPECT_EQ(cache.find_or_convert(ogg.key(1, 44100), ogg.open()), nullptr);
    EXPECT_EQ(cache.find_or_convert(ogg.key(1, 44100), ogg.open()), nullptr);
    EXPECT_EQ(cache.conversions(), 1u) << "a file known to be too long was converted again";
    // The remembered entry holds no audio, so it adds nothing to the byte count.
    EXPECT_EQ(cache.bytes(), 0u);
    // A cache of 0 bytes converts nothing.
    ConvertedAudioCache off(0);
    EXPECT_EQ(off.find_or_convert(ogg.key(1, 44100), ogg.open()), nullptr);
    EXPECT_EQ(off.conversions(), 0u);
}

// The engine's mix of a looped 44.1 kHz sound, with the cache as given.
std::vector<float> engine_mix(const std::filesystem::path& root, const std::string& file, std::size_t cache_bytes,
                              std::size_t frames) {
    ClientAudioEngineOptions options;
    options.backend = ma_backend_null;
    options.sample_rate = 48000;
    options.converted_audio_bytes = cache_bytes;
    ClientAudioEngine engine(options);
    AudioPlayRequest request = Testing::request_for(root, file);
    request.looped = true;
    // EXPECT, not ASSERT, because ASSERT returns without a value and cannot be used in a function
    // that returns one.
    EXPECT_NE(engine.play(request), 0u) << engine.last_error();
    std::vector<float> out(frames * 2);
    // Renders 10 ms at a time, two floats a frame. `frames` must be a multiple of 480, or the last
    // subspan would reach past `out`; 24,000 gives 50 whole steps.
    for (std::size_t at = 0; at < frames; at += 480)
        EXPECT_EQ(engine.render_null_output(std::span<float>(out).subspan(at * 2, 480 * 2)), 480u);
    return out;
}

TEST(ConvertedAudio, TheEngineMixesConvertedAudioExactlyAsItMixesTheStreamingConverter) {
    ScratchDir dir;
    // Stereo, 0.15 s: the 0.5 s mix wraps around the loop three times.
    Testing::make_tone(dir.path() / "loop.ogg", 44100, 2, 0.15, 900.0);
    // A cache of 0 bytes converts nothing, so the engine falls back to streaming this sound
    // through the converter.
    const auto streamed = engine_mix(dir.path(), "loop.ogg", 0, 24000);
    const auto cached = engine_mix(dir.path(), "loop.ogg", kConvertedAudioCacheBytes, 24000);
    // Guards against a hollow pass: two silent mixes would also be equal.
    EXPECT_GT(Testing::rms(cached, 0, 2), 0.1f);
    ASSERT_EQ(cached.size(), streamed.size());
    for (std::size_t i = 0; i < cached.size(); ++i) ASSERT_EQ(cached[i], streamed[i]) << "sample " << i;
}

// The same path is written twice with different tones. A cache keyed by path would play 1000 Hz
// again on the second pass; the content hash makes it a new entry.
TEST(ConvertedAudio, TheEnginePlaysAChangedFileAsItIsNow) {
    ScratchDir dir;
    const auto root = dir.path() / "resources" / "race";
    ClientAudioEngineOptions options;
    options.backend = ma_backend_null;
    options.sample_rate = 48000;
    ClientAudioEngine engine(options);
    for (const double frequency : {1000.0, 500.0}) {
        Testing::make_tone(root / "tone.ogg", 44100, 1, 1.0, frequency);
        AudioPlayRequest request = Testing::request_for(root, "tone.ogg");
        const std::uint32_t handle = engine.play(request);
        ASSERT_NE(handle, 0u) << engine.last_error();
        std::vector<float> out(24000 * 2);
        // These 20 ms are overwritten by the next call, so the frequency is measured after the
        // sound's onset. Both renders take 24,960 frames, well inside the 48,000 the tone lasts.
        engine.render_null_output(std::span<float>(out).first(960));
        engine.render_null_output(out);
        EXPECT_NEAR(Testing::tone_frequency(out, 0, 2, 48000), frequency, 5.0);
        // Stops the sound, which has about half a second left, so that the next pass measures its
        // own tone alone.
        engine.stop("race", handle);
    }
}

// Odd rates up and down, read in blocks that straddle the converter's, and
// after seeks: the stream from the converted audio is the streaming converter's.
TEST(ConvertedAudio, OddRatesBlocksAndSeeksMatchTheStreamingConverter) {
    ScratchDir dir;
    for (const int rate : {8000, 11025, 22050, 96000}) {
        for (const int channels : {1, 2}) {
            // Each pass overwrites the same file, which is harmless because the decoders read the
            // copy in memory.
            OggInMemory ogg(dir, "odd.ogg", rate, channels, 0.4, 700.0);
            const auto c = static_cast<ma_uint32>(channels);
            const auto r = static_cast<ma_uint32>(rate);
            ConvertedAudioCache cache;
            ma_decoder* decoder = ogg.open();
            auto audio = cache.find_or_convert(ogg.key(c, r), decoder);
            ASSERT_NE(audio, nullptr) << rate;
            // One frame at a time, a small odd size, and one more than the converter's 4096-frame
            // block.
            for (const ma_uint64 block : {1u, 7u, 4097u}) {
                ResampledSource streaming;
                ASSERT_EQ(streaming.init(ogg.open(), c, r, 48000), MA_SUCCESS);
                const auto expected = read_all(&streaming, c, block);
                ASSERT_EQ(expected, audio->samples) << rate << " Hz, " << channels << " ch, block " << block;
            }
            // The start, one frame short of a whole 4096-frame seek step, the middle, the last
            // frame, and the end, where nothing is left to read.
            for (const ma_uint64 at : {ma_uint64{0}, ma_uint64{4095}, audio->frames() / 2, audio->frames() - 1, audio->frames()}) {
                ResampledSource streaming;
                ASSERT_EQ(streaming.init(ogg.open(), c, r, 48000), MA_SUCCESS);
                ConvertedSource converted;
                ASSERT_EQ(converted.init(audio, decoder), MA_SUCCESS);
                // The result is compared rather than required to be success, so both sources must
                // also agree on how a seek ends.
                const ma_result s = ma_data_source_seek_to_pcm_frame(&streaming, at);
                EXPECT_EQ(ma_data_source_seek_to_pcm_frame(&converted, at), s) << rate << " seek " << at;
                EXPECT_EQ(read_all(&converted, c, 500), read_all(&streaming, c, 500)) << rate << " seek " << at;
            }
        }
    }
}

}  // namespace
}  // namespace Brask::Audio
