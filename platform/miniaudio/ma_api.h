// Our own subset of the miniaudio API: the names and semantics the client audio
// engine and voice chat use, and nothing more.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

using ma_int32 = std::int32_t;
using ma_uint32 = std::uint32_t;
using ma_int64 = std::int64_t;
using ma_uint64 = std::uint64_t;
using ma_uint8 = std::uint8_t;
using ma_bool32 = ma_uint32;
using ma_bool8 = ma_uint8;
using ma_channel = ma_uint8;
inline constexpr ma_bool32 MA_TRUE = 1;
inline constexpr ma_bool32 MA_FALSE = 0;

using ma_result = int;
inline constexpr ma_result MA_SUCCESS = 0;
inline constexpr ma_result MA_ERROR = -1;
inline constexpr ma_result MA_INVALID_ARGS = -2;
inline constexpr ma_result MA_INVALID_OPERATION = -3;
inline constexpr ma_result MA_OUT_OF_MEMORY = -4;
inline constexpr ma_result MA_OUT_OF_RANGE = -5;
inline constexpr ma_result MA_INVALID_FILE = -10;
inline constexpr ma_result MA_TOO_BIG = -11;
inline constexpr ma_result MA_AT_END = -17;
inline constexpr ma_result MA_BAD_SEEK = -25;
inline constexpr ma_result MA_NOT_IMPLEMENTED = -29;
inline constexpr ma_result MA_INVALID_DATA = -33;
inline constexpr ma_result MA_FORMAT_NOT_SUPPORTED = -200;
inline constexpr ma_result MA_NO_BACKEND = -203;
inline constexpr ma_result MA_NO_DEVICE = -204;
inline constexpr ma_result MA_DEVICE_NOT_INITIALIZED = -300;
inline constexpr ma_result MA_DEVICE_NOT_STARTED = -302;
inline constexpr ma_result MA_FAILED_TO_INIT_BACKEND = -400;
inline constexpr ma_result MA_FAILED_TO_OPEN_BACKEND_DEVICE = -401;
inline constexpr ma_result MA_FAILED_TO_START_BACKEND_DEVICE = -402;

// miniaudio's text for a result; "Unknown error" for codes it does not know.
const char* ma_result_description(ma_result result);

enum ma_format { ma_format_unknown = 0, ma_format_u8 = 1, ma_format_s16 = 2, ma_format_s24 = 3, ma_format_s32 = 4, ma_format_f32 = 5 };
const char* ma_get_format_name(ma_format format);

enum ma_seek_origin { ma_seek_origin_start, ma_seek_origin_current, ma_seek_origin_end };

// ---- data sources --------------------------------------------------------

using ma_data_source = void;

struct ma_data_source_vtable {
    ma_result (*onRead)(ma_data_source* source, void* frames_out, ma_uint64 frame_count, ma_uint64* frames_read);
    ma_result (*onSeek)(ma_data_source* source, ma_uint64 frame_index);
    ma_result (*onGetDataFormat)(ma_data_source* source, ma_format* format, ma_uint32* channels, ma_uint32* sample_rate,
                                 ma_channel* channel_map, size_t channel_map_cap);
    ma_result (*onGetCursor)(ma_data_source* source, ma_uint64* cursor);
    ma_result (*onGetLength)(ma_data_source* source, ma_uint64* length);
    ma_result (*onSetLooping)(ma_data_source* source, ma_bool32 is_looping);
    ma_uint32 flags;
};

struct ma_data_source_config {
    const ma_data_source_vtable* vtable;
};
ma_data_source_config ma_data_source_config_init();

// Must be the first member of every data source. The looping flag is atomic
// because the game thread sets it while the device thread reads.
struct ma_data_source_base {
    const ma_data_source_vtable* vtable = nullptr;
    ma_uint64 rangeBegInFrames = 0;
    ma_uint64 rangeEndInFrames = ~ma_uint64{0};
    ma_uint64 loopBegInFrames = 0;
    ma_uint64 loopEndInFrames = ~ma_uint64{0};
    ma_data_source* pCurrent = nullptr;
    ma_data_source* pNext = nullptr;
    std::atomic<ma_bool32> isLooping{MA_FALSE};
};

ma_result ma_data_source_init(const ma_data_source_config* config, ma_data_source* source);
void ma_data_source_uninit(ma_data_source* source);
// Reads through the vtable; when looping, wraps by seeking to frame 0.
ma_result ma_data_source_read_pcm_frames(ma_data_source* source, void* frames_out, ma_uint64 frame_count, ma_uint64* frames_read);
ma_result ma_data_source_seek_to_pcm_frame(ma_data_source* source, ma_uint64 frame_index);
ma_result ma_data_source_get_data_format(ma_data_source* source, ma_format* format, ma_uint32* channels, ma_uint32* sample_rate,
                                         ma_channel* channel_map, size_t channel_map_cap);
ma_result ma_data_source_get_cursor_in_pcm_frames(ma_data_source* source, ma_uint64* cursor);
ma_result ma_data_source_get_length_in_pcm_frames(ma_data_source* source, ma_uint64* length);
ma_result ma_data_source_set_looping(ma_data_source* source, ma_bool32 is_looping);
ma_bool32 ma_data_source_is_looping(const ma_data_source* source);

// ---- decoders ------------------------------------------------------------

enum ma_encoding_format { ma_encoding_format_unknown = 0, ma_encoding_format_wav, ma_encoding_format_flac, ma_encoding_format_mp3, ma_encoding_format_vorbis };

struct ma_decoder;
using ma_decoder_read_proc = ma_result (*)(ma_decoder* decoder, void* buffer_out, size_t bytes_to_read, size_t* bytes_read);
using ma_decoder_seek_proc = ma_result (*)(ma_decoder* decoder, ma_int64 byte_offset, ma_seek_origin origin);

struct ma_decoder_config {
    ma_format format = ma_format_unknown;      // unknown: the file's own
    ma_uint32 channels = 0;                    // 0: the file's own; 1 mixes down to mono
    ma_uint32 sampleRate = 0;                  // 0: the file's own (this subset converts no rate)
    ma_encoding_format encodingFormat = ma_encoding_format_unknown;
};
ma_decoder_config ma_decoder_config_init(ma_format format, ma_uint32 channels, ma_uint32 sample_rate);

struct ma_decoder_backend;
struct ma_decoder {
    ma_data_source_base ds;
    ma_decoder_read_proc onRead = nullptr;
    ma_decoder_seek_proc onSeek = nullptr;
    void* pUserData = nullptr;
    ma_format outputFormat = ma_format_unknown;
    ma_uint32 outputChannels = 0;
    ma_uint32 outputSampleRate = 0;
    ma_uint64 readPointerInPCMFrames = 0;
    ma_decoder_backend* pBackend = nullptr;
};

// A WAV decoder keeps at most this many bytes of its file (Vorbis is streamed).
inline constexpr size_t MA_DECODER_MAX_STREAM_BYTES = 256u * 1024u * 1024u;

ma_result ma_decoder_init(ma_decoder_read_proc on_read, ma_decoder_seek_proc on_seek, void* user_data,
                          const ma_decoder_config* config, ma_decoder* decoder);
ma_result ma_decoder_init_memory(const void* data, size_t size, const ma_decoder_config* config, ma_decoder* decoder);
ma_result ma_decoder_uninit(ma_decoder* decoder);
ma_result ma_decoder_read_pcm_frames(ma_decoder* decoder, void* frames_out, ma_uint64 frame_count, ma_uint64* frames_read);
ma_result ma_decoder_seek_to_pcm_frame(ma_decoder* decoder, ma_uint64 frame_index);
ma_result ma_decoder_get_data_format(ma_decoder* decoder, ma_format* format, ma_uint32* channels, ma_uint32* sample_rate,
                                     ma_channel* channel_map, size_t channel_map_cap);
ma_result ma_decoder_get_cursor_in_pcm_frames(ma_decoder* decoder, ma_uint64* cursor);
ma_result ma_decoder_get_length_in_pcm_frames(ma_decoder* decoder, ma_uint64* length);

// ---- context and devices -------------------------------------------------

// ma_backend_custom is this stand-in's scriptable test backend (ma_test_backend.h),
// given to a context through its config.
enum ma_backend { ma_backend_wasapi, ma_backend_sdl, ma_backend_null, ma_backend_custom = 13 };
// "Unknown" for a number it does not know.
const char* ma_get_backend_name(ma_backend backend);

class ma_test_backend;

struct ma_context_config {
    int reserved = 0;
    ma_test_backend* pTestBackend = nullptr;  // for ma_backend_custom
};
ma_context_config ma_context_config_init();

enum ma_device_type { ma_device_type_playback = 1, ma_device_type_capture = 2 };
enum ma_share_mode { ma_share_mode_shared = 0, ma_share_mode_exclusive = 1 };

// A device as the backend identifies it: 256 bytes, compared byte for byte.
union ma_device_id {
    ma_uint8 raw[256];
    char custom[256];
};
static_assert(sizeof(ma_device_id) == 256);

struct ma_device_info {
    ma_device_id id{};
    char name[256] = {};
    ma_bool32 isDefault = MA_FALSE;
};

struct ma_context;
// Return MA_FALSE to stop the enumeration.
using ma_enum_devices_callback_proc = ma_bool32 (*)(ma_context* context, ma_device_type type, const ma_device_info* info,
                                                     void* user_data);

struct ma_context {
    ma_backend backend = ma_backend_null;
    bool initialized = false;
    ma_test_backend* pTestBackend = nullptr;
    // Null when the backend cannot enumerate devices.
    ma_result (*onEnumDevices)(ma_context* context, ma_enum_devices_callback_proc callback, void* user_data) = nullptr;
    std::mutex deviceEnumLock;
};
// Tries the backends in order; the first that initialises is the context's.
ma_result ma_context_init(const ma_backend backends[], ma_uint32 backend_count, const ma_context_config* config, ma_context* context);
ma_result ma_context_uninit(ma_context* context);
// Under the context's enumeration lock; MA_INVALID_OPERATION without an
// enumeration function.
ma_result ma_context_enumerate_devices(ma_context* context, ma_enum_devices_callback_proc callback, void* user_data);

// ma_device_state_uninitialized .. ma_device_state_stopping are 0 to 4.
enum ma_device_state {
    ma_device_state_uninitialized = 0,
    ma_device_state_stopped = 1,
    ma_device_state_started = 2,
    ma_device_state_starting = 3,
    ma_device_state_stopping = 4,
};

enum ma_device_notification_type {
    ma_device_notification_type_started,
    ma_device_notification_type_stopped,
    ma_device_notification_type_rerouted,
    ma_device_notification_type_interruption_began,
    ma_device_notification_type_interruption_ended,
    ma_device_notification_type_unlocked,
};

struct ma_device;
struct ma_device_notification {
    ma_device* pDevice = nullptr;
    ma_device_notification_type type = ma_device_notification_type_started;
};
using ma_device_notification_proc = void (*)(const ma_device_notification* notification);
using ma_device_data_proc = void (*)(ma_device* device, void* output, const void* input, ma_uint32 frame_count);

struct ma_device_config {
    ma_device_type deviceType = ma_device_type_playback;
    ma_uint32 sampleRate = 0;  // 0: the backend's choice (48000 for the null device)
    struct {
        const ma_device_id* pDeviceID = nullptr;  // null: the system default
        ma_format format = ma_format_f32;
        ma_uint32 channels = 0;  // 0: the backend's choice (2 playback, 1 capture for the null device)
        ma_share_mode shareMode = ma_share_mode_shared;
    } playback, capture;
    ma_uint32 periodSizeInFrames = 0;
    ma_device_data_proc dataCallback = nullptr;
    ma_device_notification_proc notificationCallback = nullptr;
    void* pUserData = nullptr;
    struct {
        ma_bool8 noAutoStreamRouting = MA_FALSE;
    } wasapi;
};
ma_device_config ma_device_config_init(ma_device_type type);

struct ma_device {
    ma_context* pContext = nullptr;
    ma_device_type type = ma_device_type_playback;
    ma_uint32 sampleRate = 0;
    struct {
        ma_device_id id{};
        char name[256] = {};
        ma_format format = ma_format_f32;
        ma_uint32 channels = 0;
    } playback, capture;
    ma_device_data_proc onData = nullptr;
    ma_device_notification_proc onNotification = nullptr;
    void* pUserData = nullptr;
    ma_uint32 sdlDevice = 0;
    std::atomic<bool> started{false};
    std::atomic<int> state{ma_device_state_uninitialized};
    // The context that ma_device_init_ex made for this device alone.
    std::unique_ptr<ma_context> ownedContext;
};
ma_result ma_device_init(ma_context* context, const ma_device_config* config, ma_device* device);
// With a context of the device's own from the backend list and context config.
ma_result ma_device_init_ex(const ma_backend backends[], ma_uint32 backend_count, const ma_context_config* context_config,
                            const ma_device_config* config, ma_device* device);
void ma_device_uninit(ma_device* device);
ma_result ma_device_start(ma_device* device);
ma_result ma_device_stop(ma_device* device);
ma_bool32 ma_device_is_started(const ma_device* device);
ma_device_state ma_device_get_state(const ma_device* device);
ma_context* ma_device_get_context(ma_device* device);
// The open device's id and name for one direction.
ma_result ma_device_get_info(ma_device* device, ma_device_type type, ma_device_info* info);
// The open device's name, cut to fit `cap` bytes with its terminator.
ma_result ma_device_get_name(ma_device* device, ma_device_type type, char* name, size_t cap, size_t* length);
// Null backend only: runs the data callback once on the caller's thread, as the
// device thread would. Output is f32 at the playback channel count.
ma_result ma_device_null_pull(ma_device* device, void* output, const void* input, ma_uint32 frame_count);

// ---- engine and sounds ---------------------------------------------------

inline constexpr ma_uint32 MA_ENGINE_MAX_LISTENERS = 4;
inline constexpr ma_uint32 MA_SOUND_FLAG_NO_DEFAULT_ATTACHMENT = 0x00001000;
inline constexpr ma_uint32 MA_SOUND_FLAG_NO_PITCH = 0x00002000;
inline constexpr ma_uint32 MA_SOUND_FLAG_NO_SPATIALIZATION = 0x00004000;

enum ma_attenuation_model { ma_attenuation_model_none, ma_attenuation_model_inverse, ma_attenuation_model_linear, ma_attenuation_model_exponential };
enum ma_positioning { ma_positioning_absolute, ma_positioning_relative };

struct ma_vec3f {
    float x, y, z;
};

struct ma_engine_config {
    ma_context* pContext = nullptr;
    ma_uint32 listenerCount = 1;
    ma_uint32 channels = 0;     // 0: the device's
    ma_uint32 sampleRate = 0;   // 0: the device's
    ma_bool32 noDevice = MA_FALSE;
    ma_bool32 noAutoStart = MA_FALSE;
};
ma_engine_config ma_engine_config_init();

struct ma_sound;
struct ma_atomic_vec3f {
    std::atomic<float> x{0}, y{0}, z{0};
    void store(float ax, float ay, float az) { x.store(ax); y.store(ay); z.store(az); }
    ma_vec3f load() const { return {x.load(), y.load(), z.load()}; }
};
struct ma_listener {
    ma_atomic_vec3f position;
    ma_atomic_vec3f direction;
    ma_atomic_vec3f worldUp;
};

struct ma_engine {
    ma_context* pContext = nullptr;
    std::unique_ptr<ma_device> pDevice;
    ma_uint32 sampleRate = 0;
    ma_uint32 channels = 0;
    ma_uint32 listenerCount = 0;
    ma_listener listeners[MA_ENGINE_MAX_LISTENERS];
    std::atomic<float> volume{1.0f};
    std::atomic<ma_uint64> timeInFrames{0};
    // Guards the list of attached sounds against the mixing thread; held while
    // a sound is attached or detached and for each mixing pass.
    std::mutex graphLock;
    std::vector<ma_sound*> sounds;
    std::vector<float> scratch;
};

ma_result ma_engine_init(const ma_engine_config* config, ma_engine* engine);
void ma_engine_uninit(ma_engine* engine);
ma_result ma_engine_read_pcm_frames(ma_engine* engine, void* frames_out, ma_uint64 frame_count, ma_uint64* frames_read);
ma_result ma_engine_set_volume(ma_engine* engine, float volume);
float ma_engine_get_volume(ma_engine* engine);
ma_uint32 ma_engine_get_sample_rate(const ma_engine* engine);
ma_uint32 ma_engine_get_channels(const ma_engine* engine);
ma_device* ma_engine_get_device(ma_engine* engine);
ma_uint64 ma_engine_get_time_in_pcm_frames(const ma_engine* engine);
ma_uint32 ma_engine_get_listener_count(const ma_engine* engine);
void ma_engine_listener_set_position(ma_engine* engine, ma_uint32 index, float x, float y, float z);
ma_vec3f ma_engine_listener_get_position(const ma_engine* engine, ma_uint32 index);
void ma_engine_listener_set_direction(ma_engine* engine, ma_uint32 index, float x, float y, float z);
ma_vec3f ma_engine_listener_get_direction(const ma_engine* engine, ma_uint32 index);
void ma_engine_listener_set_world_up(ma_engine* engine, ma_uint32 index, float x, float y, float z);
ma_vec3f ma_engine_listener_get_world_up(const ma_engine* engine, ma_uint32 index);

// Settings the game thread changes while the device thread mixes are atomic.
struct ma_sound {
    ma_engine* pEngine = nullptr;
    ma_data_source* pDataSource = nullptr;
    ma_uint32 flags = 0;
    ma_uint32 channels = 0;
    std::atomic<bool> started{false};
    std::atomic<bool> atEnd{false};
    std::atomic<bool> spatialization{true};
    std::atomic<int> attenuationModel{ma_attenuation_model_inverse};
    std::atomic<int> positioning{ma_positioning_absolute};
    std::atomic<float> volume{1.0f};
    std::atomic<float> rolloff{1.0f};
    std::atomic<float> minGain{0.0f};
    std::atomic<float> maxGain{1.0f};
    std::atomic<float> minDistance{1.0f};
    std::atomic<float> maxDistance{3.4028235e38f};
    std::atomic<float> dopplerFactor{1.0f};
    ma_atomic_vec3f position;
};

ma_result ma_sound_init_from_data_source(ma_engine* engine, ma_data_source* source, ma_uint32 flags, void* group, ma_sound* sound);
void ma_sound_uninit(ma_sound* sound);
// Starting a sound that reached its end rewinds it first.
ma_result ma_sound_start(ma_sound* sound);
// Stopping keeps the read position.
ma_result ma_sound_stop(ma_sound* sound);
ma_bool32 ma_sound_is_playing(const ma_sound* sound);
ma_bool32 ma_sound_at_end(const ma_sound* sound);
void ma_sound_set_volume(ma_sound* sound, float volume);
float ma_sound_get_volume(const ma_sound* sound);
void ma_sound_set_spatialization_enabled(ma_sound* sound, ma_bool32 enabled);
ma_bool32 ma_sound_is_spatialization_enabled(const ma_sound* sound);
void ma_sound_set_attenuation_model(ma_sound* sound, ma_attenuation_model model);
void ma_sound_set_rolloff(ma_sound* sound, float rolloff);
void ma_sound_set_min_gain(ma_sound* sound, float gain);
void ma_sound_set_max_gain(ma_sound* sound, float gain);
void ma_sound_set_min_distance(ma_sound* sound, float distance);
void ma_sound_set_max_distance(ma_sound* sound, float distance);
void ma_sound_set_positioning(ma_sound* sound, ma_positioning positioning);
void ma_sound_set_doppler_factor(ma_sound* sound, float factor);
void ma_sound_set_position(ma_sound* sound, float x, float y, float z);
ma_vec3f ma_sound_get_position(const ma_sound* sound);
void ma_sound_set_looping(ma_sound* sound, ma_bool32 looping);
ma_data_source* ma_sound_get_data_source(const ma_sound* sound);
