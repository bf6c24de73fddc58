/*
 * Checks play requests, turns accepted ones into miniaudio sounds and keeps them by handle until
 * they are stopped, released with their owner or collected after ending. A sound's data runs from
 * an open file through a Vorbis decoder, then either straight to the engine or through converted
 * or streamed resampling when the rates differ. The public control methods work under one mutex
 * and reach a sound only through its matching owner and handle. 3D sounds stay muted until a
 * listener pose is set. Finished sounds keep their file and their place in the limits until update
 * runs.
 */
#include "client/audio/client_audio_engine.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "client/audio/audio_file.h"
#include "client/audio/converted_audio.h"
#include "client/audio/resampled_source.h"
#include "client/audio/verified_file_cache.h"

namespace Brask::Audio {

namespace {

constexpr ma_uint32 kMinRate = 8000;
constexpr ma_uint32 kMaxRate = 384000;
// Number of frames play decodes as a trial before it accepts a file.
constexpr ma_uint32 kValidationFrames = 16;
constexpr const char* kNotOwned = "sound handle is not owned by this resource";

// NaN and infinities are refused, and the limit itself is accepted on both sides of zero.
bool valid_coordinate(float v) { return std::isfinite(v) && std::fabs(v) <= kMaxCoordinate; }
bool valid_position(float x, float y, float z) { return valid_coordinate(x) && valid_coordinate(y) && valid_coordinate(z); }
bool valid_volume(float v) { return std::isfinite(v) && v >= 0.0f && v <= 1.0f; }
// The maximum must exceed the minimum, so linear attenuation has a range of non-zero width to fade
// over. The comparisons refuse zero and negative distances too.
bool valid_3d_distances(float min_d, float max_d) {
    return std::isfinite(min_d) && std::isfinite(max_d) && min_d >= kMinSoundDistance && max_d > min_d && max_d <= kMaxSoundDistance;
}

// Everything one sound needs, kept at a fixed heap address. The decoder holds a pointer to `file`,
// and the sound points at a source inside this same record, so a record must not be copied or
// moved once play has started building it.
struct SoundRecord {
    std::string owner;
    AudioFileStream file;
    ma_decoder decoder;
    ResampledSource resampler;
    ConvertedSource converted;
    // Points at this record's decoder, converted or resampler member, whichever feeds the sound.
    // It owns nothing.
    ma_data_source* data_source = nullptr;
    ma_sound sound;
    // Each ready flag is set only after its stage initialized, so release_sound can take down a
    // partly built record without touching stages that hold no valid state.
    bool decoder_ready = false;
    bool resampler_ready = false;
    bool converted_ready = false;
    bool sound_ready = false;
    bool is_3d = false;
    bool looped = false;
    bool paused = false;
    // The volume asked for, not the one in effect: a 3D sound muted for want of a listener pose
    // still keeps its value here.
    float volume = 1.0f;
    ma_vec3f audio_position{0, 0, 0};  // 3D only, as last set
    float max_distance = 0;            // 3D only, as last set
};

// Takes the stages down from consumer to producer: the sound reads its source, a converting source
// refers to the decoder, and the decoder reads the file. Closing anything earlier would leave a
// later stage with a dead input. Clearing the flags makes a second call skip the stages already
// released.
void release_sound(SoundRecord& record) {
    if (record.sound_ready) {
        ma_sound_stop(&record.sound);
        // Detaches the sound from the engine's graph, so the audio thread no longer reads the
        // source released next.
        ma_sound_uninit(&record.sound);
        record.sound_ready = false;
    }
    if (record.resampler_ready) {
        record.resampler.uninit();
        record.resampler_ready = false;
    }
    if (record.converted_ready) {
        record.converted.uninit();
        record.converted_ready = false;
    }
    if (record.decoder_ready) {
        ma_decoder_uninit(&record.decoder);
        record.decoder_ready = false;
    }
    record.data_source = nullptr;
    record.file.handle.close();
}

}  // namespace

std::string format_audio_error(std::string_view prefix, ma_result result) {
    const char* description = ma_result_description(result);
    std::string text(prefix);
    text += ": ";
    text += (description != nullptr && *description != '\0') ? description : "unknown audio error";
    return text;
}

// World up (0, 0, 1) becomes (0, 1, 0), the up vector given to the listener, and world +x becomes
// (0, 0, -1).
ma_vec3f world_to_audio(float x, float y, float z) { return ma_vec3f{y, z, -x}; }

// State behind the public class. The members declared here that touch sounds or last_error expect
// the caller to hold `mutex`, except on_owned_sound, which takes it itself.
struct ClientAudioEngine::Impl {
    ma_context context;
    ma_engine engine;
    bool context_ready = false;
    bool engine_ready = false;
    // While false, 3D sounds are held at volume 0. Both apply_volume and update_silence read it.
    bool listener_pose_active = false;
    ma_vec3f listener_position{0, 0, 0};  // audio space, as last set
    // Starts at 1 because 0 is what play returns on failure.
    std::uint32_t next_handle = 1;
    // The unique_ptr keeps a record's address unchanged when the map rehashes, which the pointers
    // inside miniaudio depend on.
    std::unordered_map<std::uint32_t, std::unique_ptr<SoundRecord>> sounds;
    VerifiedFileCache verified_files;
    // Its key holds no owner, so two resources playing identical bytes with the same channel count
    // and rates ask for the same entry.
    ConvertedAudioCache converted_audio;
    std::mutex mutex;
    // Kept apart from last_error, which other calls clear, so that play and describe_output can
    // still give the reason later.
    std::string init_failure;
    std::string last_error;

    void fail_init(std::string text) {
        init_failure = std::move(text);
        last_error = init_failure;
    }

    // Handle 0, an unknown or already released handle and another owner's handle all end in the
    // same error. The pointer returned is valid only while the lock is held and the record stays
    // in the map.
    SoundRecord* find_owned_sound(std::string_view owner, std::uint32_t handle) {
        if (handle != 0) {
            const auto it = sounds.find(handle);
            if (it != sounds.end() && it->second->owner == owner) return it->second.get();
        }
        last_error = kNotOwned;
        return nullptr;
    }

    // Runs `use` on the owner's sound under the lock with last_error cleared.
    // A non-null `refusal` is an argument error, reported before the lookup.
    template <typename Result, typename Use>
    Result on_owned_sound(std::string_view owner, std::uint32_t handle, Result missing, const char* refusal,
                          Use&& use) {
        std::lock_guard lock(mutex);
        last_error.clear();
        if (refusal != nullptr) {
            last_error = refusal;
            return missing;
        }
        SoundRecord* record = find_owned_sound(owner, handle);
        if (record == nullptr) return missing;
        // `use` runs with the mutex held, so it must not call a public method that locks it again.
        // It may destroy the record, as stop does, because nothing here touches the record
        // afterwards.
        return use(*record);
    }

    // With a stored volume of 0.8 and no listener pose, a 3D sound is sent 0 but keeps 0.8 for
    // when the pose arrives. Silence is worked out again because it depends on the same two
    // values.
    void apply_volume(SoundRecord& record) {
        ma_sound_set_volume(&record.sound, record.is_3d && !listener_pose_active ? 0.0f : record.volume);
        update_silence(record);
    }

    // A resampled sound that cannot be heard (no volume, or beyond its maximum
    // distance, where linear attenuation gives 0) skips the conversion.
    void update_silence(SoundRecord& record) const {
        // Only a streamed resampler has a conversion to skip. Sounds fed by the decoder or by
        // converted audio have nothing to change here.
        if (!record.resampler_ready) return;
        bool silent = record.volume == 0.0f || (record.is_3d && !listener_pose_active);
        if (!silent && record.is_3d) {
            const double dx = double(record.audio_position.x) - listener_position.x;
            const double dy = double(record.audio_position.y) - listener_position.y;
            const double dz = double(record.audio_position.z) - listener_position.z;
            // With the listener at the origin and the sound at (30, 40, 0), the distance is 50: a
            // maximum of 40 makes it silent, while a maximum of 50 does not, as the comparison is
            // strict.
            silent = std::sqrt(dx * dx + dy * dy + dz * dz) > record.max_distance;
        }
        record.resampler.set_silent(silent);
    }

    explicit Impl(std::size_t converted_audio_bytes) : converted_audio(converted_audio_bytes) {}

    std::uint32_t play(const AudioPlayRequest& request);
    std::optional<std::uint32_t> allocate_handle();
    // Plays the record from the file's converted audio when the cache has or
    // can make it. Otherwise the decoder is rewound for streaming; `rewound`
    // is false when that fails.
    bool use_converted_audio(SoundRecord& record, const Sha256Digest& digest, ma_uint32 channels, ma_uint32 rate,
                             ma_uint32 engine_rate, bool& rewound);
};

bool ClientAudioEngine::Impl::use_converted_audio(SoundRecord& record, const Sha256Digest& digest, ma_uint32 channels,
                                                  ma_uint32 rate, ma_uint32 engine_rate, bool& rewound) {
    rewound = true;
    // The channel count is part of the key because a stereo file is decoded to one channel for 3D
    // and two for 2D, which are different audio. The engine rate is there because it is the rate
    // converted to.
    auto audio = converted_audio.find_or_convert(ConvertedAudioKey{digest, channels, rate, engine_rate}, &record.decoder);
    if (audio != nullptr && record.converted.init(std::move(audio), &record.decoder) == MA_SUCCESS) {
        record.converted_ready = true;
        record.data_source = &record.converted;
        return true;
    }
    // The attempt had the use of the decoder and may have moved it, so streaming has to start
    // again from frame 0.
    rewound = ma_decoder_seek_to_pcm_frame(&record.decoder, 0) == MA_SUCCESS;
    return false;
}

ClientAudioEngine::ClientAudioEngine() : ClientAudioEngine(ClientAudioEngineOptions{}) {}

ClientAudioEngine::ClientAudioEngine(const ClientAudioEngineOptions& options)
    : impl_(std::make_unique<Impl>(options.converted_audio_bytes)) {
    // A failure below leaves an object that can still be called: engine_ready stays false, play
    // returns 0 and the reason is kept in init_failure.
    Impl& s = *impl_;
    // With a single entry in the list, miniaudio can't fall back to another backend when this one
    // fails.
    const ma_backend backends[] = {options.backend};
    ma_context_config context_config = ma_context_config_init();
    ma_result result = ma_context_init(backends, 1, &context_config, &s.context);
    if (result != MA_SUCCESS) {
        s.fail_init(format_audio_error("audio context initialization failed", result));
        return;
    }
    s.context_ready = true;
    ma_engine_config engine_config = ma_engine_config_init();
    // The engine uses this context and doesn't own it, so the context has to outlive the engine.
    engine_config.pContext = &s.context;
    engine_config.listenerCount = 1;
    engine_config.sampleRate = options.sample_rate;
    result = ma_engine_init(&engine_config, &s.engine);
    if (result != MA_SUCCESS) {
        s.fail_init(format_audio_error("audio engine initialization failed", result));
        return;
    }
    s.engine_ready = true;
    result = ma_engine_set_volume(&s.engine, kMasterHeadroom);
    if (result != MA_SUCCESS) {
        s.fail_init(format_audio_error("audio master headroom configuration failed", result));
        // The context stays initialized here; the destructor sees context_ready and releases it.
        ma_engine_uninit(&s.engine);
        s.engine_ready = false;
        return;
    }
    ma_engine_listener_set_world_up(&s.engine, 0, 0.0f, 1.0f, 0.0f);
}

ClientAudioEngine::~ClientAudioEngine() {
    Impl& s = *impl_;
    // The lock is gone before impl_ is destroyed, because members are destroyed after the
    // destructor's body ends.
    std::lock_guard lock(s.mutex);
    // Sounds belong to the engine's graph and the engine uses the context, so they are released in
    // that order: sounds, engine, context.
    for (auto& [handle, record] : s.sounds) release_sound(*record);
    s.sounds.clear();
    if (s.engine_ready) ma_engine_uninit(&s.engine);
    s.engine_ready = false;
    if (s.context_ready) ma_context_uninit(&s.context);
    s.context_ready = false;
}

std::string ClientAudioEngine::describe_output() {
    Impl& s = *impl_;
    std::lock_guard lock(s.mutex);
    // The stored reason is added when there is one, even if last_error has been cleared since.
    if (!s.engine_ready) return s.init_failure.empty() ? "Audio output unavailable" : "Audio output unavailable: " + s.init_failure;
    ma_device* device = ma_engine_get_device(&s.engine);
    if (device == nullptr) return "Audio output backend=null-device";
    char headroom[32];
    std::snprintf(headroom, sizeof headroom, "%f", static_cast<double>(kMasterHeadroom));
    std::string line = "Audio output role=console backend=";
    line += device->pContext != nullptr ? ma_get_backend_name(device->pContext->backend) : "unknown";
    line += " device=\"";
    line += device->playback.name;
    line += "\" channels=" + std::to_string(device->playback.channels);
    line += " rate=" + std::to_string(device->sampleRate);
    line += " format=";
    line += ma_get_format_name(device->playback.format);
    line += " masterHeadroom=";
    line += headroom;
    return line;
}

std::optional<std::uint32_t> allocate_sound_handle(std::uint32_t& next_handle, const std::function<bool(std::uint32_t)>& in_use) {
    for (std::uint64_t tries = 0; tries < 0xFFFFFFFFull; ++tries) {
        const std::uint32_t candidate = next_handle;
        // The counter moves on even when the candidate is taken, so a freed handle isn't handed
        // out again at once. From 4294967295 it goes to 1: that value is tried now and 1 is tried
        // next.
        next_handle = next_handle == 0xFFFFFFFFu ? 1 : next_handle + 1;
        if (candidate != 0 && !in_use(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> ClientAudioEngine::Impl::allocate_handle() {
    return allocate_sound_handle(next_handle, [this](std::uint32_t h) { return sounds.find(h) != sounds.end(); });
}

// Builds a sound in stages and adds it to the map only after it has started. It returns 0 with
// last_error set on each refusal. The caller must hold the mutex.
std::uint32_t ClientAudioEngine::Impl::play(const AudioPlayRequest& request) {
    if (!engine_ready) {
        last_error = init_failure.empty() ? "audio engine is unavailable" : init_failure;
        return 0;
    }
    last_error.clear();
    if (request.owner.empty() || request.owner.size() > kMaxOwnerBytes || request.owner.find('\0') != std::string::npos) {
        last_error = "audio owner resource is invalid";
        return 0;
    }
    const auto& p = request.position;
    // The position is checked for 2D sounds as well, though only 3D sounds use it. The distances
    // are checked only for 3D.
    if (!valid_volume(request.volume) || !valid_position(p[0], p[1], p[2]) ||
        (request.is_3d && !valid_3d_distances(request.min_distance, request.max_distance))) {
        last_error = "audio playback parameters are invalid";
        return 0;
    }
    // Paused sounds and finished ones that update hasn't collected count towards both limits.
    if (sounds.size() >= kMaxSounds) {
        last_error = "global sound limit reached";
        return 0;
    }
    std::size_t owned = 0;
    for (const auto& [handle, record] : sounds) owned += record->owner == request.owner ? 1 : 0;
    if (owned >= kMaxSoundsPerOwner) {
        last_error = "resource sound limit reached";
        return 0;
    }

    auto record = std::make_unique<SoundRecord>();
    record->owner = request.owner;
    record->is_3d = request.is_3d;
    record->looped = request.looped;
    record->volume = request.volume;
    // Whatever fails from here on releases the partly built sound and closes its file.
    struct Releaser {
        SoundRecord* record;
        // Declared after `record`, so it is destroyed first and the pointer is still good when it
        // runs. SoundRecord has no destructor of its own to do this teardown.
        ~Releaser() {
            if (record != nullptr) release_sound(*record);
        }
    } releaser{record.get()};

    FileIdentity identity;
    bool identity_read = false;
    Sha256Digest digest{};
    if (!open_audio_file(request, record->file, identity, identity_read, digest, last_error)) return 0;
    bool cache_candidate = false;
    // Hashing is skipped only if the identity could be read and the cache knows it for this owner
    // and digest.
    if (!(identity_read && verified_files.find(request.owner, identity, digest))) {
        if (!verify_audio_file(record->file, digest, last_error)) return 0;
        if (identity_read) {
            FileIdentity again;
            // The identity is read again after hashing, and the result may be remembered only if
            // it hasn't changed in between. A file whose identity can't be read is hashed at every
            // play.
            cache_candidate = read_file_identity(record->file.handle, again) && again == identity;
        }
    }
    unsigned char magic[4] = {};
    const auto got = read_file_at(record->file.handle, 0, magic, sizeof magic);
    // A read shorter than four bytes is refused along with a wrong signature, so an empty file
    // ends here.
    if (!got || *got != 4 || magic[0] != 'O' || magic[1] != 'g' || magic[2] != 'g' || magic[3] != 'S') {
        last_error = "audio file is not an Ogg bitstream";
        return 0;
    }
    // The decoder reads through this stream object, so it has to start at the file's first byte.
    record->file.position = 0;
    const ma_uint32 engine_rate = ma_engine_get_sample_rate(&engine);
    if (engine_rate < kMinRate || engine_rate > kMaxRate) {
        last_error = "audio engine reported an invalid output sample rate";
        return 0;
    }
    // 3D sounds are mixed down to one channel, giving the spatializer a single point source; 0
    // keeps the file's own channel count. The last 0 keeps the file's own rate, so the rate change
    // is left to the stages below.
    ma_decoder_config decoder_config = ma_decoder_config_init(ma_format_f32, request.is_3d ? 1 : 0, 0);
    // Limits miniaudio to its Vorbis decoder, so an Ogg container holding another codec is
    // rejected.
    decoder_config.encodingFormat = ma_encoding_format_vorbis;
    ma_result result = ma_decoder_init(audio_file_read, audio_file_seek, &record->file, &decoder_config, &record->decoder);
    if (result != MA_SUCCESS) {
        last_error = format_audio_error("Ogg Vorbis decoder rejected file", result);
        return 0;
    }
    record->decoder_ready = true;
    ma_format format = ma_format_unknown;
    ma_uint32 channels = 0;
    ma_uint32 rate = 0;
    const ma_result format_result = ma_decoder_get_data_format(&record->decoder, &format, &channels, &rate, nullptr, 0);
    if (format != ma_format_f32 || channels < 1 || channels > 32 || rate < kMinRate || rate > kMaxRate) {
        ma_uint64 frames = 0;
        // The length is fetched only to put it in the error text.
        const ma_result length_result = ma_decoder_get_length_in_pcm_frames(&record->decoder, &frames);
        last_error = "Ogg file does not contain a valid Vorbis audio stream (format=" + std::to_string(static_cast<int>(format)) +
                     ", channels=" + std::to_string(channels) + ", rate=" + std::to_string(rate) +
                     ", formatResult=" + std::to_string(format_result) + ", lengthResult=" + std::to_string(length_result) +
                     ", frames=" + std::to_string(frames) + ")";
        return 0;
    }
    {
        std::vector<float> scratch(size_t{kValidationFrames} * channels);
        ma_uint64 frames_read = 0;
        result = ma_decoder_read_pcm_frames(&record->decoder, scratch.data(), kValidationFrames, &frames_read);
        // MA_AT_END is accepted because a very short sound can end within the trial, but zero
        // frames means nothing decoded. Without the seek, playback would begin 16 frames late.
        if ((result != MA_SUCCESS && result != MA_AT_END) || frames_read == 0 ||
            ma_decoder_seek_to_pcm_frame(&record->decoder, 0) != MA_SUCCESS) {
            last_error = "Ogg file failed Vorbis frame validation";
            return 0;
        }
    }
    record->data_source = &record->decoder;
    bool rewound = true;
    // A 48000 Hz file on a 48000 Hz engine plays straight from the decoder. A 44100 Hz file tries
    // converted audio first and streams through the resampler when that isn't available.
    if (rate != engine_rate && !use_converted_audio(*record, digest, channels, rate, engine_rate, rewound)) {
        if (!rewound) {
            last_error = "Ogg file failed Vorbis frame validation";
            return 0;
        }
        result = record->resampler.init(&record->decoder, channels, rate, engine_rate);
        if (result != MA_SUCCESS) {
            last_error = format_audio_error("high-quality sample-rate converter initialization failed", result);
            if (record->resampler.converter_error >= 1) {
                last_error += " (";
                last_error += src_strerror(record->resampler.converter_error);
                last_error += ")";
            }
            // resampler_ready is still false at this point, so release_sound would skip the
            // resampler; a failed init has to be undone here.
            record->resampler.uninit();
            return 0;
        }
        record->resampler_ready = true;
        record->data_source = &record->resampler;
    }
    // The source chosen above already accounts for the engine's rate, so the sound needs no pitch
    // stage of its own.
    const ma_uint32 flags = MA_SOUND_FLAG_NO_PITCH | (request.is_3d ? 0 : MA_SOUND_FLAG_NO_SPATIALIZATION);
    // The sound borrows the data source without owning it, and it is created stopped, so the
    // settings below are in place before any of it is heard.
    result = ma_sound_init_from_data_source(&engine, record->data_source, flags, nullptr, &record->sound);
    if (result != MA_SUCCESS) {
        last_error = format_audio_error("could not create sound", result);
        return 0;
    }
    record->sound_ready = true;
    ma_sound_set_spatialization_enabled(&record->sound, request.is_3d ? MA_TRUE : MA_FALSE);
    ma_data_source_set_looping(record->data_source, request.looped ? MA_TRUE : MA_FALSE);
    if (request.is_3d) {
        // Together with rolloff 1 and gains from 0 to 1, this fades linearly between the two
        // distances: with 10 and 50, a sound 30 away plays at half gain. update_silence relies on
        // the gain being 0 beyond the maximum, so a change of model must change it too.
        ma_sound_set_attenuation_model(&record->sound, ma_attenuation_model_linear);
        ma_sound_set_rolloff(&record->sound, 1.0f);
        ma_sound_set_min_gain(&record->sound, 0.0f);
        ma_sound_set_max_gain(&record->sound, 1.0f);
        ma_sound_set_positioning(&record->sound, ma_positioning_absolute);
        ma_sound_set_doppler_factor(&record->sound, 0.0f);
        record->audio_position = world_to_audio(p[0], p[1], p[2]);
        record->max_distance = request.max_distance;
        ma_sound_set_position(&record->sound, record->audio_position.x, record->audio_position.y, record->audio_position.z);
        ma_sound_set_min_distance(&record->sound, request.min_distance);
        ma_sound_set_max_distance(&record->sound, request.max_distance);
    }
    // Must come before the start, or a 3D sound without a listener pose would be heard until it
    // was muted.
    apply_volume(*record);
    result = ma_sound_start(&record->sound);
    if (result != MA_SUCCESS) {
        last_error = format_audio_error("could not start sound", result);
        return 0;
    }
    const auto handle = allocate_handle();
    if (!handle) {
        last_error = "no sound handles are available";
        return 0;
    }
    // Remembered only once the sound has started and has a handle, so a file that fails a later
    // step isn't recorded by this call.
    if (cache_candidate) verified_files.remember(request.owner, identity, digest, record->file.handle);
    // The map takes over the record from here; left set, the releaser would tear down the sound
    // that was just started.
    releaser.record = nullptr;
    sounds.emplace(*handle, std::move(record));
    return *handle;
}

std::uint32_t ClientAudioEngine::play(const AudioPlayRequest& request) {
    std::lock_guard lock(impl_->mutex);
    return impl_->play(request);
}

bool ClientAudioEngine::stop(std::string_view owner, std::uint32_t handle) {
    Impl& s = *impl_;
    return s.on_owned_sound(owner, handle, false, nullptr, [&](SoundRecord& record) {
        // Release has to precede erase, which frees the memory that the sound and decoder still
        // use.
        release_sound(record);
        s.sounds.erase(handle);
        return true;
    });
}

std::uint64_t ClientAudioEngine::release_resource_sounds(std::string_view owner) {
    Impl& s = *impl_;
    std::lock_guard lock(s.mutex);
    s.last_error.clear();
    std::uint64_t count = 0;
    for (auto it = s.sounds.begin(); it != s.sounds.end();) {
        if (it->second->owner == owner) {
            release_sound(*it->second);
            it = s.sounds.erase(it);
            ++count;
        } else {
            ++it;
        }
    }
    // The owner's next play of a file has to hash it again. Converted audio isn't dropped here.
    s.verified_files.forget(owner);
    return count;
}

std::optional<float> ClientAudioEngine::get_volume(std::string_view owner, std::uint32_t handle) {
    // An empty result means the lookup failed and last_error says so. Otherwise this is the
    // requested volume, even while the sound is muted for want of a pose.
    return impl_->on_owned_sound(owner, handle, std::optional<float>(), nullptr,
                                 [](SoundRecord& record) { return record.volume; });
}

std::optional<bool> ClientAudioEngine::is_paused(std::string_view owner, std::uint32_t handle) {
    return impl_->on_owned_sound(owner, handle, std::optional<bool>(), nullptr,
                                 [](SoundRecord& record) { return record.paused; });
}

bool ClientAudioEngine::is_playing(std::string_view owner, std::uint32_t handle) {
    // False covers paused, finished and not found alike; only the last of these sets last_error.
    return impl_->on_owned_sound(owner, handle, false, nullptr, [](SoundRecord& record) {
        return !record.paused && ma_sound_is_playing(&record.sound) && !ma_sound_at_end(&record.sound);
    });
}

bool ClientAudioEngine::set_volume(std::string_view owner, std::uint32_t handle, float volume) {
    Impl& s = *impl_;
    const char* refusal = valid_volume(volume) ? nullptr : "sound volume must be between 0 and 1";
    return s.on_owned_sound(owner, handle, false, refusal, [&](SoundRecord& record) {
        record.volume = volume;
        s.apply_volume(record);
        return true;
    });
}

bool ClientAudioEngine::set_paused(std::string_view owner, std::uint32_t handle, bool paused) {
    Impl& s = *impl_;
    return s.on_owned_sound(owner, handle, false, nullptr, [&](SoundRecord& record) {
        // Repeating the current state succeeds without touching the sound.
        if (record.paused == paused) return true;
        // Stopping a miniaudio sound keeps its read position, so resuming carries on from where it
        // was paused. The flag changes only if the call succeeds, which keeps it in step with the
        // sound.
        const ma_result result = paused ? ma_sound_stop(&record.sound) : ma_sound_start(&record.sound);
        if (result != MA_SUCCESS) {
            s.last_error = format_audio_error(paused ? "could not pause sound" : "could not resume sound", result);
            return false;
        }
        record.paused = paused;
        return true;
    });
}

bool ClientAudioEngine::set_looped(std::string_view owner, std::uint32_t handle, bool looped) {
    return impl_->on_owned_sound(owner, handle, false, nullptr, [&](SoundRecord& record) {
        // update reads this flag and leaves looped sounds alone, so it has to change along with
        // the data source's own setting.
        record.looped = looped;
        ma_data_source_set_looping(record.data_source, looped ? MA_TRUE : MA_FALSE);
        return true;
    });
}

bool ClientAudioEngine::set_3d_position(std::string_view owner, std::uint32_t handle, float x, float y, float z) {
    Impl& s = *impl_;
    const char* refusal = valid_position(x, y, z) ? nullptr : "3D sound position must be finite";
    return s.on_owned_sound(owner, handle, false, refusal, [&](SoundRecord& record) {
        if (!record.is_3d) {
            s.last_error = "sound is not a 3D sound";
            return false;
        }
        record.audio_position = world_to_audio(x, y, z);
        ma_sound_set_position(&record.sound, record.audio_position.x, record.audio_position.y, record.audio_position.z);
        // A move can take the sound across its maximum distance in either direction, so the
        // resampler must be told.
        s.update_silence(record);
        return true;
    });
}

bool ClientAudioEngine::set_3d_distance(std::string_view owner, std::uint32_t handle, float min_distance, float max_distance) {
    Impl& s = *impl_;
    const char* refusal =
        valid_3d_distances(min_distance, max_distance) ? nullptr : "3D sound distances must satisfy 0 < min <= max";
    return s.on_owned_sound(owner, handle, false, refusal, [&](SoundRecord& record) {
        if (!record.is_3d) {
            s.last_error = "sound is not a 3D sound";
            return false;
        }
        ma_sound_set_min_distance(&record.sound, min_distance);
        ma_sound_set_max_distance(&record.sound, max_distance);
        // update_silence compares against this copy. If it lagged behind the sound's own setting,
        // an audible sound could skip its conversion.
        record.max_distance = max_distance;
        s.update_silence(record);
        return true;
    });
}

void ClientAudioEngine::set_listener_pose(float px, float py, float pz, float fx, float fy, float fz) {
    Impl& s = *impl_;
    std::lock_guard lock(s.mutex);
    s.last_error.clear();
    // The squared length also exposes overflow: finite but huge components can give infinity,
    // which is refused below. Directions of length 0.001 or less are refused too, as they can't be
    // normalized reliably. A refused pose leaves the previous one in force.
    const float length_squared = fx * fx + fy * fy + fz * fz;
    if (!s.engine_ready || !valid_position(px, py, pz) || !std::isfinite(fx) || !std::isfinite(fy) || !std::isfinite(fz) ||
        !std::isfinite(length_squared) || length_squared <= 0.000001f) {
        s.last_error = "listener pose is invalid or audio is unavailable";
        return;
    }
    const ma_vec3f position = world_to_audio(px, py, pz);
    const float length = std::sqrt(length_squared);
    // A direction of (0, 0, 2) has length 2 and is scaled to (0, 0, 1) before its axes are
    // changed.
    const ma_vec3f direction = world_to_audio(fx / length, fy / length, fz / length);
    ma_engine_listener_set_position(&s.engine, 0, position.x, position.y, position.z);
    s.listener_position = position;
    ma_engine_listener_set_direction(&s.engine, 0, direction.x, direction.y, direction.z);
    s.listener_pose_active = true;
    // Runs after the position and the active flag are stored, because apply_volume reads both to
    // unmute sounds and decide which are out of range.
    for (auto& [handle, record] : s.sounds)
        if (record->is_3d) s.apply_volume(*record);
}

void ClientAudioEngine::reset_listener_pose() {
    Impl& s = *impl_;
    std::lock_guard lock(s.mutex);
    s.last_error.clear();
    // 3D sounds are muted but not stopped, so they keep advancing and are heard further on when a
    // pose returns.
    s.listener_pose_active = false;
    for (auto& [handle, record] : s.sounds)
        if (record->is_3d) s.apply_volume(*record);
}

bool ClientAudioEngine::has_listener_pose() {
    std::lock_guard lock(impl_->mutex);
    return impl_->listener_pose_active;
}

bool ClientAudioEngine::has_3d_sound() {
    std::lock_guard lock(impl_->mutex);
    for (const auto& [handle, record] : impl_->sounds)
        if (record->is_3d) return true;
    return false;
}

bool ClientAudioEngine::has_sounds() {
    std::lock_guard lock(impl_->mutex);
    return !impl_->sounds.empty();
}

void ClientAudioEngine::update() {
    Impl& s = *impl_;
    std::lock_guard lock(s.mutex);
    for (auto it = s.sounds.begin(); it != s.sounds.end();) {
        SoundRecord& record = *it->second;
        // A paused sound is kept so that it can be resumed, and a looped one until it is stopped
        // or released. Collecting a finished sound closes its file and frees its place in the
        // limits; its handle is then reported as not owned.
        if (!record.looped && !record.paused && record.data_source != nullptr && ma_sound_at_end(&record.sound)) {
            release_sound(record);
            it = s.sounds.erase(it);
        } else {
            ++it;
        }
    }
}

std::string ClientAudioEngine::last_error() {
    std::lock_guard lock(impl_->mutex);
    return impl_->last_error;
}

std::size_t ClientAudioEngine::render_null_output(std::span<float> out) {
    // Stands in for the device thread, so it leaves the engine's mutex alone.
    Impl& s = *impl_;
    if (!s.engine_ready) return 0;
    ma_device* device = ma_engine_get_device(&s.engine);
    const ma_uint32 channels = ma_engine_get_channels(&s.engine);
    if (device == nullptr || channels == 0) return 0;
    // Division rounds down to whole frames: 5 floats with 2 channels mix 2 frames and the last
    // float isn't asked for.
    const auto frames = static_cast<ma_uint32>(out.size() / channels);
    if (ma_device_null_pull(device, out.data(), nullptr, frames) != MA_SUCCESS) return 0;
    return frames;
}

ma_uint32 ClientAudioEngine::output_channels() {
    std::lock_guard lock(impl_->mutex);
    // 0 means the engine isn't ready, as for the sample rate below.
    return impl_->engine_ready ? ma_engine_get_channels(&impl_->engine) : 0;
}

ma_uint32 ClientAudioEngine::output_sample_rate() {
    std::lock_guard lock(impl_->mutex);
    return impl_->engine_ready ? ma_engine_get_sample_rate(&impl_->engine) : 0;
}

}  // namespace Brask::Audio
