#include "client/audio/resampled_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "client/audio/audio_test_support.h"

namespace Brask::Audio {
namespace {

// A mono sine of fixed length that records the seeks it is asked for.
struct SineSource {
    ma_data_source_base base;
    ma_uint32 rate = 44100;
    double frequency = 1000.0;
    ma_uint64 length = 44100;
    ma_uint64 cursor = 0;
    std::vector<ma_uint64> seeks;

    static SineSource* self(ma_data_source* s) { return static_cast<SineSource*>(static_cast<void*>(s)); }
    static ma_result read(ma_data_source* s, void* out, ma_uint64 n, ma_uint64* got) {
        SineSource* me = self(s);
        const ma_uint64 take = std::min(n, me->length - me->cursor);
        auto* f = static_cast<float*>(out);
        for (ma_uint64 i = 0; i < take; ++i)
            f[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * me->frequency * double(me->cursor + i) / me->rate));
        me->cursor += take;
        *got = take;
        return take == 0 ? MA_AT_END : MA_SUCCESS;
    }
    static ma_result seek(ma_data_source* s, ma_uint64 frame) {
        SineSource* me = self(s);
        me->seeks.push_back(frame);
        if (frame > me->length) return MA_BAD_SEEK;
        me->cursor = frame;
        return MA_SUCCESS;
    }
    static ma_result format(ma_data_source* s, ma_format* f, ma_uint32* c, ma_uint32* r, ma_channel*, size_t) {
        *f = ma_format_f32;
        *c = 1;
        *r = self(s)->rate;
        return MA_SUCCESS;
    }
    SineSource() {
        static const ma_data_source_vtable vtable = {read, seek, format, nullptr, nullptr, nullptr, 0};
        ma_data_source_config config = ma_data_source_config_init();
        config.vtable = &vtable;
        ma_data_source_init(&config, this);
    }
};

std::vector<float> read_all(ResampledSource& source) {
    std::vector<float> all;
    std::vector<float> block(1000);
    ma_uint64 got = 0;
    while (ResampledSource::read(&source, block.data(), block.size(), &got) == MA_SUCCESS) all.insert(all.end(), block.begin(), block.begin() + got);
    return all;
}

TEST(ResampledSource, KeepsFrequencyAndScalesLengthByTheRateRatio) {
    SineSource sine;
    ResampledSource source;
    ASSERT_EQ(source.init(&sine, 1, 44100, 48000), MA_SUCCESS);
    const auto all = read_all(source);
    // The callback interface never flushes the filter's tail, so about a
    // millisecond at the end is not delivered.
    EXPECT_NEAR(static_cast<double>(all.size()), 48000.0, 80.0);
    EXPECT_NEAR(Testing::tone_frequency(all, 0, 1, 48000), 1000.0, 3.0);
    EXPECT_NEAR(Testing::rms(std::span<const float>(all).subspan(2000, 40000), 0, 1), 0.5f / std::sqrt(2.0f), 0.01f);
    ma_uint64 cursor = 0;
    EXPECT_EQ(ResampledSource::get_cursor(&source, &cursor), MA_SUCCESS);
    EXPECT_EQ(cursor, all.size());
    // At the end: at-end with nothing; the reported format is the engine's rate.
    float one[4];
    ma_uint64 got = 7;
    EXPECT_EQ(ResampledSource::read(&source, one, 4, &got), MA_AT_END);
    EXPECT_EQ(got, 0u);
    ma_format format = ma_format_unknown;
    ma_uint32 channels = 0, rate = 0;
    EXPECT_EQ(ma_data_source_get_data_format(&source, &format, &channels, &rate, nullptr, 0), MA_SUCCESS);
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(channels, 1u);
    ma_uint64 length = 9;
    EXPECT_EQ(ma_data_source_get_length_in_pcm_frames(&source, &length), MA_NOT_IMPLEMENTED);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(ResampledSource::read(&source, one, 0, &got), MA_INVALID_ARGS);
}

TEST(ResampledSource, SeekDecodesAgainFromTheStart) {
    SineSource sine;
    ResampledSource source;
    ASSERT_EQ(source.init(&sine, 1, 44100, 48000), MA_SUCCESS);
    const auto all = read_all(source);
    ASSERT_GT(all.size(), 30000u);
    sine.seeks.clear();
    ASSERT_EQ(ResampledSource::seek(&source, 12345), MA_SUCCESS);
    EXPECT_EQ(sine.seeks, std::vector<ma_uint64>{0});
    std::vector<float> after(64);
    ma_uint64 got = 0;
    ASSERT_EQ(ResampledSource::read(&source, after.data(), after.size(), &got), MA_SUCCESS);
    for (std::size_t i = 0; i < got; ++i) EXPECT_FLOAT_EQ(after[i], all[12345 + i]) << i;
    // Past the end: at-end, with the cursor at the frames that exist.
    EXPECT_EQ(ResampledSource::seek(&source, 10'000'000), MA_AT_END);
    ma_uint64 cursor = 0;
    ResampledSource::get_cursor(&source, &cursor);
    EXPECT_EQ(cursor, all.size());
    // The generic loop seeks to 0 and carries on.
    ASSERT_EQ(ResampledSource::seek(&source, all.size() - 10), MA_SUCCESS);
    ma_data_source_set_looping(&source, MA_TRUE);
    std::vector<float> wrapped(30);
    ASSERT_EQ(ma_data_source_read_pcm_frames(&source, wrapped.data(), wrapped.size(), &got), MA_SUCCESS);
    EXPECT_EQ(got, 30u);
    for (std::size_t i = 0; i < 20; ++i) EXPECT_FLOAT_EQ(wrapped[10 + i], all[i]) << i;
}

TEST(ResampledSource, SilentReadsKeepTheStreamsTimingWithoutConverting) {
    SineSource sine;
    ResampledSource source;
    ASSERT_EQ(source.init(&sine, 1, 44100, 48000), MA_SUCCESS);
    std::vector<float> block(480);
    ma_uint64 got = 0;
    ASSERT_EQ(ResampledSource::read(&source, block.data(), block.size(), &got), MA_SUCCESS);
    // Half a second of silence: zeros, the full count, and the decoder moved on
    // by the input that half second spans (plus what the converter had pulled).
    source.set_silent(true);
    const ma_uint64 decoder_before = sine.cursor;
    for (int i = 0; i < 50; ++i) {
        std::fill(block.begin(), block.end(), 1.0f);
        ASSERT_EQ(ResampledSource::read(&source, block.data(), block.size(), &got), MA_SUCCESS);
        ASSERT_EQ(got, block.size());
        for (float v : block) ASSERT_EQ(v, 0.0f);
    }
    EXPECT_NEAR(static_cast<double>(sine.cursor - decoder_before), 22050.0, 1.0);
    ma_uint64 cursor = 0;
    ResampledSource::get_cursor(&source, &cursor);
    EXPECT_EQ(cursor, 480u * 51);
    // Heard again: the tone carries on at its pitch until the input ends.
    source.set_silent(false);
    const auto rest = read_all(source);
    EXPECT_GT(rest.size(), 10000u);
    EXPECT_NEAR(Testing::tone_frequency(std::span<const float>(rest).subspan(1000), 0, 1, 48000), 1000.0, 5.0);
    // Silent at the end: at-end with nothing.
    source.set_silent(true);
    EXPECT_EQ(ResampledSource::read(&source, block.data(), block.size(), &got), MA_AT_END);
    EXPECT_EQ(got, 0u);
    // A silent stream ends where it would have: after about a second of output.
    ASSERT_EQ(ResampledSource::seek(&source, 0), MA_SUCCESS);
    ma_uint64 total = 0;
    while (ResampledSource::read(&source, block.data(), block.size(), &got) == MA_SUCCESS) total += got;
    EXPECT_NEAR(static_cast<double>(total), 48000.0, 2.0);
}

TEST(ResampledSource, RefusesZeroRatesAndChannels) {
    SineSource sine;
    ResampledSource source;
    EXPECT_EQ(source.init(&sine, 0, 44100, 48000), MA_INVALID_ARGS);
    EXPECT_EQ(source.init(&sine, 1, 0, 48000), MA_INVALID_ARGS);
    EXPECT_EQ(source.init(&sine, 1, 44100, 0), MA_INVALID_ARGS);
    float out[4];
    ma_uint64 got = 0;
    EXPECT_EQ(ResampledSource::read(&source, out, 4, &got), MA_INVALID_ARGS);
}

}  // namespace
}  // namespace Brask::Audio
