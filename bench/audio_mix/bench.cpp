// Mixes 64 spatialized looped sounds into 48 kHz stereo through the null device
// for 10 s of audio and reports the real-time factor: once with sources at the
// engine rate, once with 44.1 kHz sources through the libsamplerate source,
// once with half of those beyond their maximum distance, and once with 44.1 kHz
// sounds of 8 files converted once through the converted-audio cache (the
// conversions counted in the wall time) beside the engine-rate mix.
// The reference measured in the same run is the time spent in the sources
// themselves (decoder reads, and for the second case libsamplerate), timed by
// proxies wrapped around them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "client/audio/converted_audio.h"
#include "client/audio/resampled_source.h"
#include "common/sha256.h"
#include "platform/miniaudio/ma_api.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSounds = 64;
constexpr double kSeconds = 10.0;
constexpr ma_uint32 kEngineRate = 48000;
constexpr ma_uint32 kBlock = 512;

// A 1 s mono 16-bit WAV tone in memory.
std::vector<unsigned char> make_wav(ma_uint32 rate, double frequency) {
    // One second of audio, so the frame count equals the rate. At a whole-number frequency such as
    // 440 Hz the tone ends on a complete cycle, and its end joins its start without a click.
    const ma_uint32 frames = rate;
    // The header takes 44 bytes and each mono 16-bit frame two more: 96044 bytes at 48 kHz.
    std::vector<unsigned char> wav(44 + frames * 2);
    // WAV fields are little-endian, so the bytes are written one by one, lowest first, whatever
    // the host's byte order.
    auto put32 = [&](std::size_t at, ma_uint32 v) { for (int i = 0; i < 4; ++i) wav[at + i] = static_cast<unsigned char>(v >> (8 * i)); };
    auto put16 = [&](std::size_t at, ma_uint32 v) { for (int i = 0; i < 2; ++i) wav[at + i] = static_cast<unsigned char>(v >> (8 * i)); };
    std::memcpy(&wav[0], "RIFF", 4);
    // The RIFF size leaves out the tag and the size field themselves: 96044 - 8 = 96036 at 48 kHz.
    put32(4, static_cast<ma_uint32>(wav.size() - 8));
    std::memcpy(&wav[8], "WAVEfmt ", 8);
    put32(16, 16);
    // Format 1 is plain PCM, followed by one channel. The byte rate and the frame size below must
    // agree with this: two bytes per frame, so 96000 bytes per second at 48 kHz.
    put16(20, 1);
    put16(22, 1);
    put32(24, rate);
    put32(28, rate * 2);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(&wav[36], "data", 4);
    put32(40, frames * 2);
    // Samples peak at 12000 of 32767. The cast to 16 bits and the mask keep the two's complement
    // pattern of negative values, so -1 is stored as FF FF.
    for (ma_uint32 i = 0; i < frames; ++i)
        put16(44 + 2 * i, static_cast<ma_uint32>(static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * frequency * i / rate))) & 0xFFFF);
    return wav;
}

// Times every read of the source it wraps.
struct TimedSource {
    // Must stay the first member: miniaudio treats a pointer to the whole struct as a pointer to
    // this base, and self() casts it back.
    ma_data_source_base base;
    // Borrowed, not owned; the wrapped source has to outlive this proxy.
    ma_data_source* inner = nullptr;
    // Points at a total shared by all voices of a mix, so the reads of 64 sounds add up to one
    // figure.
    double* seconds = nullptr;

    static TimedSource* self(ma_data_source* s) { return static_cast<TimedSource*>(static_cast<void*>(s)); }
    // The result and the frame count pass through unchanged, so the caller still sees the end of
    // the data. A proxy around a source that itself reads through another proxy counts the inner
    // time as well.
    static ma_result read(ma_data_source* s, void* out, ma_uint64 n, ma_uint64* got) {
        const auto start = Clock::now();
        const ma_result result = ma_data_source_read_pcm_frames(self(s)->inner, out, n, got);
        *self(s)->seconds += std::chrono::duration<double>(Clock::now() - start).count();
        return result;
    }
    static ma_result seek(ma_data_source* s, ma_uint64 frame) { return ma_data_source_seek_to_pcm_frame(self(s)->inner, frame); }
    static ma_result format(ma_data_source* s, ma_format* f, ma_uint32* c, ma_uint32* r, ma_channel* map, size_t cap) {
        return ma_data_source_get_data_format(self(s)->inner, f, c, r, map, cap);
    }
    TimedSource(ma_data_source* wrapped, double* counter) : inner(wrapped), seconds(counter) {
        // Static because miniaudio keeps the pointer rather than a copy. The null entries are
        // optional callbacks: cursor, length and looping changes are not forwarded to the inner
        // source.
        static const ma_data_source_vtable vtable = {read, seek, format, nullptr, nullptr, nullptr, 0};
        ma_data_source_config config = ma_data_source_config_init();
        config.vtable = &vtable;
        ma_data_source_init(&config, this);
    }
};

constexpr int kConvertedFiles = 8;

// Lives on the heap and never moves once set up, since the proxies, the converters and the sound
// hold pointers to its members. A mix at the engine rate uses neither converter, the other mixes
// use one of the two.
struct Voice {
    ma_decoder decoder;
    std::unique_ptr<TimedSource> timed_decoder;
    Brask::Audio::ResampledSource resampler;
    Brask::Audio::ConvertedSource converted;
    std::unique_ptr<TimedSource> timed_resampler;
    ma_sound sound;
};

struct Result {
    double wall = 0;
    double converting = 0;  // play-time conversions into the cache, part of `wall`
    double in_decoders = 0;
    double in_resamplers = 0;  // includes the decoder reads they pull
};

// `far_sounds` of the sounds sit beyond their maximum distance; with
// `hint_silence` their resamplers are told so, as the client engine does. With
// `cache`, resampled sounds play from it as the client engine plays them.
Result mix(ma_uint32 source_rate, int far_sounds = 0, bool hint_silence = false, Brask::Audio::ConvertedAudioCache* cache = nullptr) {
    // Declared before the voices because the decoders read these bytes in place. Without a cache
    // all sounds share one 440 Hz file; with it there are eight, from 440 to 580 Hz, each with its
    // own content hash.
    std::vector<std::vector<unsigned char>> wavs;
    for (int f = 0; f < (cache != nullptr ? kConvertedFiles : 1); ++f) wavs.push_back(make_wav(source_rate, 440 + 20 * f));
    ma_context context;
    const ma_backend backends[] = {ma_backend_null};
    ma_context_init(backends, 1, nullptr, &context);
    ma_engine engine;
    ma_engine_config config = ma_engine_config_init();
    config.pContext = &context;
    config.sampleRate = kEngineRate;
    ma_engine_init(&config, &engine);
    ma_engine_set_volume(&engine, 0.9f);
    ma_engine_listener_set_direction(&engine, 0, 0, 0, -1);
    // Has to exist before the voices: their proxies hold the addresses of its counters.
    Result result;
    std::vector<std::unique_ptr<Voice>> voices;
    for (int i = 0; i < kSounds; ++i) {
        auto v = std::make_unique<Voice>();
        // A rate of 0 keeps the file's own rate. Otherwise the decoder could resample, and that
        // cost would be booked as decoding.
        ma_decoder_config dc = ma_decoder_config_init(ma_format_f32, 1, 0);
        const auto& wav = wavs[static_cast<std::size_t>(i) % wavs.size()];
        ma_decoder_init_memory(wav.data(), wav.size(), &dc, &v->decoder);
        v->timed_decoder = std::make_unique<TimedSource>(&v->decoder, &result.in_decoders);
        ma_data_source* source = v->timed_decoder.get();
        // Picks what the sound reads: the cached conversion, the live resampler, or the timed
        // decoder itself when the rates already match.
        if (cache != nullptr && source_rate != kEngineRate) {
            const auto convert_start = Clock::now();
            // The hash is taken for every voice inside the timed span, so `converting` holds 64
            // hashes besides the conversions. Eight voices share each file and therefore each key.
            const Brask::Audio::ConvertedAudioKey key{Brask::sha256(std::span<const unsigned char>(wav)), 1, source_rate, kEngineRate};
            v->converted.init(cache->find_or_convert(key, source), &v->decoder);
            result.converting += std::chrono::duration<double>(Clock::now() - convert_start).count();
            source = &v->converted;
        } else if (source_rate != kEngineRate) {
            // The resampler pulls from the timed decoder and is wrapped in turn, which is why its
            // total contains the decoder's.
            v->resampler.init(source, 1, source_rate, kEngineRate);
            v->timed_resampler = std::make_unique<TimedSource>(&v->resampler, &result.in_resamplers);
            source = v->timed_resampler.get();
        }
        ma_data_source_set_looping(source, MA_TRUE);
        // With pitch disabled the engine does no resampling of its own for the sound, so rate
        // conversion stays in the sources being measured.
        ma_sound_init_from_data_source(&engine, source, MA_SOUND_FLAG_NO_PITCH, nullptr, &v->sound);
        // Linear falloff from distance 1 to 100: at 20 the gain is 1 - 19/99, about 0.81, and at
        // 200 the distance is clamped to 100, which gives 0.
        ma_sound_set_attenuation_model(&v->sound, ma_attenuation_model_linear);
        ma_sound_set_min_distance(&v->sound, 1);
        ma_sound_set_max_distance(&v->sound, 100);
        ma_sound_set_doppler_factor(&v->sound, 0);
        // Spreads the sounds evenly on a horizontal circle, 5.625 degrees apart, so their panning
        // differs. The first `far_sounds` of them go on the outer circle.
        const double angle = 2 * std::numbers::pi * i / kSounds;
        const double radius = i < far_sounds ? 200 : 20;
        ma_sound_set_position(&v->sound, static_cast<float>(radius * std::cos(angle)), 0, static_cast<float>(radius * std::sin(angle)));
        // Without the hint a distant sound is still converted in full, then mixed at zero gain.
        if (i < far_sounds && hint_silence) v->resampler.set_silent(true);
        ma_sound_start(&v->sound);
        voices.push_back(std::move(v));
    }
    std::vector<float> out(kBlock * 2);
    // 480000 / 512 is 937.5, cut to 937 whole blocks, or about 9.995 s of audio.
    const auto blocks = static_cast<std::size_t>(kSeconds * kEngineRate / kBlock);
    // Setting up the engine and the voices stays outside the clock; only the conversions made
    // there are added back below.
    const auto start = Clock::now();
    for (std::size_t b = 0; b < blocks; ++b) {
        ma_device_null_pull(ma_engine_get_device(&engine), out.data(), nullptr, kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    result.wall = std::chrono::duration<double>(Clock::now() - start).count() + result.converting;
    // Each sound goes before the sources it reads, and the converters before the decoder beneath
    // them. The engine follows, then the context it was given.
    for (auto& v : voices) {
        ma_sound_uninit(&v->sound);
        v->resampler.uninit();
        v->converted.uninit();
        ma_decoder_uninit(&v->decoder);
    }
    ma_engine_uninit(&engine);
    ma_context_uninit(&context);
    return result;
}

void BM_MixAtEngineRate(benchmark::State& state) {
    Result r;
    for (auto _ : state) r = mix(kEngineRate);
    state.counters["realtime_factor"] = kSeconds / r.wall;
    // The wall time includes the reads, so 2.0 would mean that mixing costs as much again as
    // reading.
    state.counters["wall_over_source_reads"] = r.wall / r.in_decoders;
    std::printf("64 sounds at 48 kHz: real-time factor %.1f (mixing takes %.2fx the time of the source reads alone)\n",
                kSeconds / r.wall, r.wall / r.in_decoders);
}

void BM_MixThroughResampler(benchmark::State& state) {
    Result r;
    for (auto _ : state) r = mix(44100);
    // The outer proxies' time minus the decoder reads nested in it. With 1.0 s of wall time, 0.6 s
    // in the resamplers and 0.1 s in the decoders, libsamplerate takes 0.5 s and the share outside
    // it is 0.5.
    const double in_libsamplerate = r.in_resamplers - r.in_decoders;
    const double outside = (r.wall - in_libsamplerate) / r.wall;
    state.counters["realtime_factor"] = kSeconds / r.wall;
    state.counters["share_outside_libsamplerate"] = outside;
    std::printf("64 sounds at 44.1 kHz via libsamplerate: real-time factor %.1f, share of time outside libsamplerate %.3f\n",
                kSeconds / r.wall, outside);
}

void BM_MixWithHalfOutOfEarshot(benchmark::State& state) {
    Result hinted;
    Result converted;
    for (auto _ : state) {
        // Both runs place the same 32 sounds out of range and differ only in the hint, so their
        // ratio is the gain from skipping conversion.
        converted = mix(44100, kSounds / 2, false);
        hinted = mix(44100, kSounds / 2, true);
    }
    state.counters["realtime_factor"] = kSeconds / hinted.wall;
    state.counters["speedup_over_converting_all"] = converted.wall / hinted.wall;
    std::printf("64 sounds at 44.1 kHz, 32 beyond their maximum distance: real-time factor %.1f skipping their conversion, "
                "%.1f converting them (%.2fx)\n",
                kSeconds / hinted.wall, kSeconds / converted.wall, converted.wall / hinted.wall);
}

void BM_MixFromConvertedAudio(benchmark::State& state) {
    Result converted;
    Result engine_rate;
    for (auto _ : state) {
        // A new cache for each pass, so the conversions are paid for again and never found ready
        // from an earlier one.
        Brask::Audio::ConvertedAudioCache cache;
        converted = mix(44100, 0, false, &cache);
        engine_rate = mix(kEngineRate);
    }
    const double factor = kSeconds / converted.wall;
    state.counters["realtime_factor"] = factor;
    state.counters["wall_over_engine_rate_mix"] = converted.wall / engine_rate.wall;
    std::printf("64 sounds at 44.1 kHz from %d files converted once: real-time factor %.1f (budget >= 20; conversions %.1f ms), "
                "at 48 kHz without conversion %.1f, ratio %.2fx the engine-rate mix\n",
                kConvertedFiles, factor, converted.converting * 1e3, kSeconds / engine_rate.wall, converted.wall / engine_rate.wall);
}

// One fixed iteration each: a pass already mixes ten seconds, and letting the library search for
// an iteration count would call the function repeatedly and print its line each time.
BENCHMARK(BM_MixAtEngineRate)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixThroughResampler)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixWithHalfOutOfEarshot)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixFromConvertedAudio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
