// The engine: one output bus mixing every started sound, with distance
// attenuation and panning against one listener, run from the device callback.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/miniaudio/ma_api.h"

namespace {

// Frames mixed per sound in one step; the scratch buffer holds this many
// frames of the widest source.
constexpr ma_uint32 kMixBlock = 1024;
// Sources with more channels are refused when a sound is initialised, so a full step of 1024
// frames by 32 channels (32768 floats) is the most a read can put in the scratch buffer. Raising
// either limit grows the buffer too, since ma_engine_init sizes it from both.
constexpr ma_uint32 kMaxSourceChannels = 32;

// Runs on the device's thread. pUserData is the engine that ma_engine_init stored in the device
// config, so the engine must stay at the same address while its device exists.
void engine_data_callback(ma_device* device, void* output, const void*, ma_uint32 frame_count) {
    ma_engine_read_pcm_frames(static_cast<ma_engine*>(device->pUserData), output, frame_count, nullptr);
}

float length(ma_vec3f v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// The operand order decides which side is right: direction (0, 0, -1) crossed with up (0, 1, 0)
// gives (1, 0, 0), so +x is to the right. Swapping the operands would swap the stereo sides.
ma_vec3f cross(ma_vec3f a, ma_vec3f b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

float dot(ma_vec3f a, ma_vec3f b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Turns distance into a gain by the sound's model, then holds it between the sound's gain limits.
// Those limits apply to the "none" model as well, where the gain before limiting is 1.
float attenuation(const ma_sound& sound, float distance) {
    const float min_d = sound.minDistance.load();
    const float max_d = sound.maxDistance.load();
    const float rolloff = sound.rolloff.load();
    float gain = 1.0f;
    switch (static_cast<ma_attenuation_model>(sound.attenuationModel.load())) {
        case ma_attenuation_model_none: break;
        case ma_attenuation_model_inverse:
            // An empty or reversed distance range skips the model and leaves the gain at 1;
            // std::clamp also needs its bounds in order.
            if (min_d < max_d) {
                const float d = std::clamp(distance, min_d, max_d);
                // With min 1 and rolloff 1, a distance of 4 gives 1 / (1 + 3) = 0.25. Inside the
                // minimum distance d equals min_d, so the gain is 1.
                gain = min_d / (min_d + rolloff * (d - min_d));
            }
            break;
        case ma_attenuation_model_linear:
            if (min_d < max_d) {
                const float d = std::clamp(distance, min_d, max_d);
                // With min 1, max 11 and rolloff 1, a distance of 6 gives 1 - 5/10 = 0.5. A
                // rolloff above 1 can take this below zero, which the default minGain of 0 then
                // lifts to silence.
                gain = 1.0f - rolloff * (d - min_d) / (max_d - min_d);
            }
            break;
        case ma_attenuation_model_exponential:
            // The minimum must also be positive here because it is the divisor. With min 2 and
            // rolloff 1, a distance of 8 gives (8/2)^-1 = 0.25.
            if (min_d < max_d && min_d > 0) {
                const float d = std::clamp(distance, min_d, max_d);
                gain = std::pow(d / min_d, -rolloff);
            }
            break;
    }
    return std::clamp(gain, sound.minGain.load(), sound.maxGain.load());
}

// Per-channel gains of a spatialized sound: attenuation by the distance from
// the listener, times (for two or more outputs) a linear pan across the
// listener's left-right axis.
void spatial_gains(const ma_engine& engine, const ma_sound& sound, bool pan_out, float& left, float& right) {
    // Listener 0 alone shapes the mix. The other slots can be set and read back without changing
    // what is heard.
    const ma_listener& listener = engine.listeners[0];
    ma_vec3f rel = sound.position.load();
    // A relative position is already an offset from the listener, so only an absolute one has the
    // listener's position subtracted.
    if (sound.positioning.load() == ma_positioning_absolute) {
        const ma_vec3f lp = listener.position.load();
        rel = {rel.x - lp.x, rel.y - lp.y, rel.z - lp.z};
    }
    const float distance = length(rel);
    const float gain = attenuation(sound, distance);
    float pan = 0;
    ma_vec3f right_axis = cross(listener.direction.load(), listener.worldUp.load());
    const float axis_length = length(right_axis);
    // Dividing by both lengths leaves the cosine of the angle to the right axis, so pan depends on
    // direction and not on distance. A sound at the listener's own position, or a listener facing
    // along its up vector, has no usable side; pan then stays 0 and the division by zero is
    // avoided.
    if (pan_out && distance > 1e-6f && axis_length > 1e-6f)
        pan = std::clamp(dot(rel, right_axis) / (distance * axis_length), -1.0f, 1.0f);
    // Panning only lowers the far side and never raises the near one. At pan 0.5 the left gets
    // half the gain and the right all of it; at pan 1 the left is silent.
    left = gain * (pan > 0 ? 1.0f - pan : 1.0f);
    right = gain * (pan < 0 ? 1.0f + pan : 1.0f);
}

// Adds one sound into out, which the caller must have zeroed before the first sound. The caller
// holds graphLock, since the scratch buffer is shared by all sounds. Volume and position are
// sampled once per call, so a change made during the call is heard from the next one.
void mix_sound(ma_engine& engine, ma_sound& sound, float* out, ma_uint64 frame_count) {
    const ma_uint32 out_channels = engine.channels;
    const ma_uint32 in_channels = sound.channels;
    const float volume = sound.volume.load();
    // The init flag wins over the run-time switch: a sound made with it stays unspatialized
    // whatever the setter stores.
    const bool spatial = sound.spatialization.load() && (sound.flags & MA_SOUND_FLAG_NO_SPATIALIZATION) == 0;
    float left = 1.0f;
    float right = 1.0f;
    if (spatial) spatial_gains(engine, sound, out_channels >= 2, left, right);
    ma_uint64 done = 0;
    while (done < frame_count) {
        // A request for 2500 frames is read as 1024, 1024 and 452, which keeps each read within
        // the scratch buffer.
        const ma_uint64 want = std::min<ma_uint64>(frame_count - done, kMixBlock);
        ma_uint64 got = 0;
        const ma_result result = ma_data_source_read_pcm_frames(sound.pDataSource, engine.scratch.data(), want, &got);
        float* dst = out + done * out_channels;
        const float* src = engine.scratch.data();
        const float gain_left = volume * left;
        const float gain_right = volume * right;
        if (in_channels == 1 && out_channels == 2) {
            for (ma_uint64 i = 0; i < got; ++i) {
                dst[2 * i] += src[i] * gain_left;
                dst[2 * i + 1] += src[i] * gain_right;
            }
        } else if (in_channels == out_channels && !spatial) {
            // Matching layouts without spatialization keep their channels separate; left and right
            // are both 1 here, so volume alone applies.
            for (ma_uint64 i = 0; i < got * in_channels; ++i) dst[i] += src[i] * volume;
        } else {
            // Other layouts, and spatialized multichannel sources, are averaged to mono first: a
            // stereo frame of 0.8 and 0.4 becomes 0.6 before panning.
            for (ma_uint64 i = 0; i < got; ++i) {
                const float* frame = src + i * in_channels;
                float mono = 0;
                for (ma_uint32 c = 0; c < in_channels; ++c) mono += frame[c];
                mono /= static_cast<float>(in_channels);
                for (ma_uint32 c = 0; c < out_channels; ++c) {
                    // Outputs beyond the first two get the mean of both side gains. With a single
                    // output no pan was computed, so the left gain is the plain attenuated volume.
                    const float pan = c == 0 ? gain_left : c == 1 ? gain_right : (gain_left + gain_right) * 0.5f;
                    dst[i * out_channels + c] += mono * pan;
                }
            }
        }
        done += got;
        // A short or failed read ends this pass for the sound, and the rest of its span adds
        // nothing. Only a source that is not looping is marked as ended; a looping one is read
        // again on the next pass.
        if (got < want || result != MA_SUCCESS) {
            if (!ma_data_source_is_looping(sound.pDataSource)) sound.atEnd.store(true);
            break;
        }
    }
}

}  // namespace

ma_engine_config ma_engine_config_init() { return ma_engine_config{}; }

ma_result ma_engine_init(const ma_engine_config* config, ma_engine* engine) {
    if (engine == nullptr) return MA_INVALID_ARGS;
    const ma_engine_config defaults = ma_engine_config_init();
    if (config == nullptr) config = &defaults;
    // The listener array has a fixed size of 4, so the count must be 1 to 4. It later bounds the
    // index that the listener setters and getters accept.
    if (config->listenerCount == 0 || config->listenerCount > MA_ENGINE_MAX_LISTENERS) return MA_INVALID_ARGS;
    engine->pContext = config->pContext;
    engine->listenerCount = config->listenerCount;
    // Every slot starts at the origin facing -z with +y up, even those beyond listenerCount.
    for (auto& listener : engine->listeners) {
        listener.position.store(0, 0, 0);
        listener.direction.store(0, 0, -1);
        listener.worldUp.store(0, 1, 0);
    }
    engine->volume.store(1.0f);
    engine->timeInFrames.store(0);
    // A device may call back as soon as it starts, so the scratch buffer comes first.
    engine->scratch.assign(size_t{kMixBlock} * kMaxSourceChannels, 0.0f);
    if (config->noDevice) {
        // Without a device nothing can supply a layout or rate, so both must be given. The owner
        // then pulls audio by calling ma_engine_read_pcm_frames itself.
        if (config->channels == 0 || config->sampleRate == 0) return MA_INVALID_ARGS;
        engine->channels = config->channels;
        engine->sampleRate = config->sampleRate;
    } else {
        // The engine creates no context of its own, so one is required unless noDevice is set.
        if (engine->pContext == nullptr) return MA_INVALID_ARGS;
        auto device = std::make_unique<ma_device>();
        ma_device_config dc = ma_device_config_init(ma_device_type_playback);
        dc.sampleRate = config->sampleRate;
        dc.playback.channels = config->channels;
        dc.dataCallback = engine_data_callback;
        dc.pUserData = engine;
        ma_result result = ma_device_init(engine->pContext, &dc, device.get());
        if (result != MA_SUCCESS) return result;
        // The config may have asked for 0, meaning the backend's choice, so the real values are
        // taken from the opened device. They must be in place before the start below, because the
        // callback sizes its output from engine->channels.
        engine->channels = device->playback.channels;
        engine->sampleRate = device->sampleRate;
        engine->pDevice = std::move(device);
        if (!config->noAutoStart) {
            result = ma_device_start(engine->pDevice.get());
            if (result != MA_SUCCESS) {
                // Clearing pDevice after a failed start keeps a later ma_engine_uninit from
                // closing the device twice.
                ma_device_uninit(engine->pDevice.get());
                engine->pDevice.reset();
                return result;
            }
        }
    }
    return MA_SUCCESS;
}

// The device is closed before graphLock is taken. The callback needs that lock, so holding it here
// could deadlock if closing waits for a running callback. Sounds are only dropped from the list:
// each keeps its engine pointer, so the engine object must outlive their ma_sound_uninit calls.
void ma_engine_uninit(ma_engine* engine) {
    if (engine == nullptr) return;
    if (engine->pDevice) {
        ma_device_uninit(engine->pDevice.get());
        engine->pDevice.reset();
    }
    std::lock_guard lock(engine->graphLock);
    engine->sounds.clear();
}

// Fills the whole request, with silence where nothing plays, so a successful call reports
// frame_count. The buffer must hold frame_count times engine->channels floats.
ma_result ma_engine_read_pcm_frames(ma_engine* engine, void* frames_out, ma_uint64 frame_count, ma_uint64* frames_read) {
    if (frames_read) *frames_read = 0;
    if (engine == nullptr || frames_out == nullptr) return MA_INVALID_ARGS;
    auto* out = static_cast<float*>(frames_out);
    std::memset(out, 0, frame_count * engine->channels * sizeof(float));
    {
        // Held for the whole pass, so no sound can be detached, or rewound by ma_sound_start,
        // while its source is being read.
        std::lock_guard lock(engine->graphLock);
        for (ma_sound* sound : engine->sounds) {
            if (sound->started.load() && !sound->atEnd.load()) mix_sound(*engine, *sound, out, frame_count);
        }
    }
    const float master = engine->volume.load();
    if (master != 1.0f) {
        for (ma_uint64 i = 0; i < frame_count * engine->channels; ++i) out[i] *= master;
    }
    // The clock counts frames produced, so it also advances through silence.
    engine->timeInFrames.fetch_add(frame_count);
    if (frames_read) *frames_read = frame_count;
    return MA_SUCCESS;
}

ma_result ma_engine_set_volume(ma_engine* engine, float volume) {
    // The finite test is needed for NaN, which would pass the comparison with 0. Values above 1
    // are accepted and amplify.
    if (engine == nullptr || !std::isfinite(volume) || volume < 0) return MA_INVALID_ARGS;
    engine->volume.store(volume);
    return MA_SUCCESS;
}
float ma_engine_get_volume(ma_engine* engine) { return engine == nullptr ? 0.0f : engine->volume.load(); }
ma_uint32 ma_engine_get_sample_rate(const ma_engine* engine) { return engine == nullptr ? 0 : engine->sampleRate; }
ma_uint32 ma_engine_get_channels(const ma_engine* engine) { return engine == nullptr ? 0 : engine->channels; }
ma_device* ma_engine_get_device(ma_engine* engine) { return engine == nullptr ? nullptr : engine->pDevice.get(); }
ma_uint64 ma_engine_get_time_in_pcm_frames(const ma_engine* engine) { return engine == nullptr ? 0 : engine->timeInFrames.load(); }
ma_uint32 ma_engine_get_listener_count(const ma_engine* engine) { return engine == nullptr ? 0 : engine->listenerCount; }

// Each use defines a setter and getter for one listener vector. A null engine or an index at or
// past listenerCount is ignored by the setter and gives a zero vector from the getter.
#define KVO_LISTENER_ACCESS(field, setter, getter)                                                         \
    void setter(ma_engine* engine, ma_uint32 index, float x, float y, float z) {                          \
        if (engine != nullptr && index < engine->listenerCount) engine->listeners[index].field.store(x, y, z); \
    }                                                                                                      \
    ma_vec3f getter(const ma_engine* engine, ma_uint32 index) {                                            \
        if (engine == nullptr || index >= engine->listenerCount) return {0, 0, 0};                         \
        return engine->listeners[index].field.load();                                                      \
    }
KVO_LISTENER_ACCESS(position, ma_engine_listener_set_position, ma_engine_listener_get_position)
KVO_LISTENER_ACCESS(direction, ma_engine_listener_set_direction, ma_engine_listener_get_direction)
KVO_LISTENER_ACCESS(worldUp, ma_engine_listener_set_world_up, ma_engine_listener_get_world_up)
#undef KVO_LISTENER_ACCESS

ma_result ma_sound_init_from_data_source(ma_engine* engine, ma_data_source* source, ma_uint32 flags, void*, ma_sound* sound) {
    // The sound keeps plain pointers to the engine and the source and owns neither, so both must
    // live until ma_sound_uninit.
    if (engine == nullptr || source == nullptr || sound == nullptr) return MA_INVALID_ARGS;
    ma_format format = ma_format_unknown;
    ma_uint32 channels = 0;
    ma_uint32 rate = 0;
    ma_result result = ma_data_source_get_data_format(source, &format, &channels, &rate, nullptr, 0);
    if (result != MA_SUCCESS) return result;
    // This subset mixes f32 at the engine's rate; it converts no rate of its own.
    if (format != ma_format_f32 || channels == 0 || channels > kMaxSourceChannels || rate != engine->sampleRate) return MA_FORMAT_NOT_SUPPORTED;
    sound->pEngine = engine;
    sound->pDataSource = source;
    sound->flags = flags;
    sound->channels = channels;
    sound->started.store(false);
    sound->atEnd.store(false);
    sound->spatialization.store((flags & MA_SOUND_FLAG_NO_SPATIALIZATION) == 0);
    // Attaching comes last because the mixing thread can see the sound as soon as the lock is
    // released. With this flag the sound is left off the list, so the engine does not mix it.
    if ((flags & MA_SOUND_FLAG_NO_DEFAULT_ATTACHMENT) == 0) {
        std::lock_guard lock(engine->graphLock);
        engine->sounds.push_back(sound);
    }
    return MA_SUCCESS;
}

// Once this returns, the engine no longer reads the source, which stays the caller's to free. A
// second call does nothing because pEngine is then null.
void ma_sound_uninit(ma_sound* sound) {
    if (sound == nullptr || sound->pEngine == nullptr) return;
    sound->started.store(false);
    {
        // Detaching under the graph lock waits out a mixing pass in progress.
        std::lock_guard lock(sound->pEngine->graphLock);
        auto& list = sound->pEngine->sounds;
        list.erase(std::remove(list.begin(), list.end(), sound), list.end());
    }
    sound->pEngine = nullptr;
    sound->pDataSource = nullptr;
}

ma_result ma_sound_start(ma_sound* sound) {
    if (sound == nullptr || sound->pEngine == nullptr) return MA_INVALID_ARGS;
    // Starting a sound that is already playing does not restart it.
    if (sound->started.load() && !sound->atEnd.load()) return MA_SUCCESS;
    if (sound->atEnd.load()) {
        // The mixing pass reads the same source under this lock, so the seek cannot land in the
        // middle of a read. If the seek fails, atEnd stays set and the sound remains ended.
        std::lock_guard lock(sound->pEngine->graphLock);
        ma_result result = ma_data_source_seek_to_pcm_frame(sound->pDataSource, 0);
        if (result != MA_SUCCESS) return result;
        sound->atEnd.store(false);
    }
    sound->started.store(true);
    return MA_SUCCESS;
}

// Takes no lock, so a pass already mixing this sound may still finish its block.
ma_result ma_sound_stop(ma_sound* sound) {
    if (sound == nullptr || sound->pEngine == nullptr) return MA_INVALID_ARGS;
    sound->started.store(false);
    return MA_SUCCESS;
}

// Reflects starting and stopping only. Reaching the end sets atEnd and leaves started as it was,
// so ma_sound_at_end tells whether the audio has run out.
ma_bool32 ma_sound_is_playing(const ma_sound* sound) { return sound != nullptr && sound->started.load() ? MA_TRUE : MA_FALSE; }
ma_bool32 ma_sound_at_end(const ma_sound* sound) { return sound != nullptr && sound->atEnd.load() ? MA_TRUE : MA_FALSE; }
void ma_sound_set_volume(ma_sound* sound, float volume) { if (sound) sound->volume.store(volume); }
float ma_sound_get_volume(const ma_sound* sound) { return sound ? sound->volume.load() : 0.0f; }
void ma_sound_set_spatialization_enabled(ma_sound* sound, ma_bool32 enabled) { if (sound) sound->spatialization.store(enabled != 0); }
ma_bool32 ma_sound_is_spatialization_enabled(const ma_sound* sound) { return sound && sound->spatialization.load() ? MA_TRUE : MA_FALSE; }
void ma_sound_set_attenuation_model(ma_sound* sound, ma_attenuation_model model) { if (sound) sound->attenuationModel.store(model); }
void ma_sound_set_rolloff(ma_sound* sound, float rolloff) { if (sound) sound->rolloff.store(rolloff); }
void ma_sound_set_min_gain(ma_sound* sound, float gain) { if (sound) sound->minGain.store(gain); }
void ma_sound_set_max_gain(ma_sound* sound, float gain) { if (sound) sound->maxGain.store(gain); }
// The distance models act only while the minimum is below the maximum: min 10 with max 5 switches
// attenuation off.
void ma_sound_set_min_distance(ma_sound* sound, float distance) { if (sound) sound->minDistance.store(distance); }
void ma_sound_set_max_distance(ma_sound* sound, float distance) { if (sound) sound->maxDistance.store(distance); }
void ma_sound_set_positioning(ma_sound* sound, ma_positioning positioning) { if (sound) sound->positioning.store(positioning); }
void ma_sound_set_doppler_factor(ma_sound* sound, float factor) { if (sound) sound->dopplerFactor.store(factor); }
void ma_sound_set_position(ma_sound* sound, float x, float y, float z) { if (sound) sound->position.store(x, y, z); }
ma_vec3f ma_sound_get_position(const ma_sound* sound) { return sound ? sound->position.load() : ma_vec3f{0, 0, 0}; }
// Looping is a property of the data source, not of the sound, so it can only be set once the sound
// has been initialised with one.
void ma_sound_set_looping(ma_sound* sound, ma_bool32 looping) { if (sound) ma_data_source_set_looping(sound->pDataSource, looping); }
ma_data_source* ma_sound_get_data_source(const ma_sound* sound) { return sound ? sound->pDataSource : nullptr; }
