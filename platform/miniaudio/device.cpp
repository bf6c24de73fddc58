// Contexts and devices: the null backend (pulled by its owner) and SDL2's audio subsystem.
#include <SDL2/SDL.h>
#ifdef KVO_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/miniaudio/ma_api.h"
#include "platform/miniaudio/ma_test_backend.h"

// Chooses an audio backend for a context and runs playback or capture devices on it.
// ma_context_init takes the first backend in the list that works, and ma_device_init then opens
// one f32 device in one direction. Audio reaches the user's onData from SDL's audio thread, from
// ma_device_null_pull on the caller's thread, or by way of the test backend. A device begins
// stopped, set_started switches it, and ma_device_uninit has to run before its context goes away.
// ma_device_init_ex instead gives the device a context of its own, released with it.
const char* ma_get_backend_name(ma_backend backend) {
    switch (backend) {
        case ma_backend_wasapi: return "WASAPI";
        case ma_backend_sdl: return "SDL";
        case ma_backend_null: return "Null";
        case ma_backend_custom: return "Custom";
    }
    return "Unknown";
}

ma_context_config ma_context_config_init() { return ma_context_config{}; }


namespace {

#ifdef KVO_HAVE_ALSA
// ALSA prints its own complaints (no card, unknown PCM) on standard error while
// SDL probes devices; failures reach callers through result codes instead.
void quiet_alsa_error(const char*, int, const char*, int, const char*, ...) {}
#endif

// The error handler is global to the process, so it is installed once however many contexts are
// created. It has to be in place before SDL starts probing devices. Without ALSA this does
// nothing.
void silence_audio_library_noise() {
#ifdef KVO_HAVE_ALSA
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&quiet_alsa_error); });
#endif
}

// SDL keeps state (its error text) for every thread that calls it; a thread
// SDL did not start must hand that back before it ends, or it leaks with the
// thread. WASAPI holds nothing per calling thread.
struct SdlThreadState {
    // Set by note_sdl_call.
    bool used = false;
    SdlThreadState() = default;
    // Copying is ruled out so that one thread's cleanup cannot run twice.
    SdlThreadState(const SdlThreadState&) = delete;
    SdlThreadState& operator=(const SdlThreadState&) = delete;
    ~SdlThreadState() {
        if (used) SDL_TLSCleanup();
    }
};

// Called next to SDL calls on threads the application may own. The first call on a thread creates
// its state object, whose destructor runs when that thread ends.
void note_sdl_call() {
    thread_local SdlThreadState state;
    state.used = true;
}

}  // namespace

namespace {

void fill_info(ma_device_info& info, const char* id, const char* name) {
    // Clears the previous contents first, since the enumerators reuse one structure for several
    // devices.
    info = ma_device_info{};
    // snprintf cuts an over-long text to the field and always terminates it.
    std::snprintf(info.id.custom, sizeof info.id.custom, "%s", id);
    std::snprintf(info.name, sizeof info.name, "%s", name);
    // Each backend using this offers a single device per direction, so that device is the default.
    info.isDefault = MA_TRUE;
}

ma_result enumerate_null(ma_context* context, ma_enum_devices_callback_proc callback, void* user_data) {
    ma_device_info info;
    fill_info(info, "null:playback", "NULL Playback Device");
    // A callback returning MA_FALSE stops the enumeration, which still counts as success. It
    // receives a pointer to a local structure, so it has to copy whatever it wants to keep.
    if (callback(context, ma_device_type_playback, &info, user_data) == MA_FALSE) return MA_SUCCESS;
    fill_info(info, "null:capture", "NULL Capture Device");
    callback(context, ma_device_type_capture, &info, user_data);
    return MA_SUCCESS;
}

// SDL opens "the default" without naming it, so the default is the device
// the stand-in opens by that name.
ma_result enumerate_sdl(ma_context* context, ma_enum_devices_callback_proc callback, void* user_data) {
    for (ma_device_type type : {ma_device_type_playback, ma_device_type_capture}) {
        ma_device_info info;
        // These ids are the ones ma_device_init writes into an opened SDL device, so the two can
        // be matched.
        fill_info(info, type == ma_device_type_playback ? "sdl:default-playback" : "sdl:default-capture",
                  type == ma_device_type_playback ? "Default Playback Device" : "Default Capture Device");
        if (callback(context, type, &info, user_data) == MA_FALSE) return MA_SUCCESS;
    }
    return MA_SUCCESS;
}

// ma_context_init selects this function only after checking that pTestBackend is set, hence no
// null test here.
ma_result enumerate_test(ma_context* context, ma_enum_devices_callback_proc callback, void* user_data) {
    return context->pTestBackend->on_enumerate(context, callback, user_data);
}

}  // namespace

ma_result ma_context_enumerate_devices(ma_context* context, ma_enum_devices_callback_proc callback, void* user_data) {
    if (context == nullptr || callback == nullptr) return MA_INVALID_ARGS;
    // Null for a context that was not initialised, and for a test backend that said it cannot
    // enumerate.
    if (context->onEnumDevices == nullptr) return MA_INVALID_OPERATION;
    // Held while the callback runs, so enumerations of one context take turns.
    std::lock_guard lock(context->deviceEnumLock);
    return context->onEnumDevices(context, callback, user_data);
}

ma_result ma_context_init(const ma_backend backends[], ma_uint32 backend_count, const ma_context_config* config, ma_context* context) {
    if (context == nullptr) return MA_INVALID_ARGS;
    // Cleared first so that a context for which no backend works is refused by ma_device_init.
    context->initialized = false;
    context->onEnumDevices = nullptr;
    context->pTestBackend = config != nullptr ? config->pTestBackend : nullptr;
    // Used when the caller names no backends. The null backend comes last and cannot fail, so this
    // list always produces a context.
    static const ma_backend kDefault[] = {ma_backend_sdl, ma_backend_null};
    if (backends == nullptr || backend_count == 0) {
        backends = kDefault;
        backend_count = static_cast<ma_uint32>(std::size(kDefault));
    }
    for (ma_uint32 i = 0; i < backend_count; ++i) {
        // A break leaves only the switch and moves on to the next backend in the list; a backend
        // that works returns at once.
        switch (backends[i]) {
            case ma_backend_null:
                context->backend = ma_backend_null;
                context->initialized = true;
                context->onEnumDevices = enumerate_null;
                return MA_SUCCESS;
            case ma_backend_custom:
                // The custom backend exists only when the config supplies a test backend;
                // otherwise it is passed over.
                if (context->pTestBackend == nullptr) break;
                context->backend = ma_backend_custom;
                context->initialized = true;
                if (context->pTestBackend->can_enumerate()) context->onEnumDevices = enumerate_test;
                return MA_SUCCESS;
            case ma_backend_sdl:
                // Must come before SDL_InitSubSystem, which is where the probing happens.
                silence_audio_library_noise();
                note_sdl_call();
                // SDL's audio start brings up its event layer, which would take
                // SIGINT and SIGTERM for a quit event nobody reads; the real audio
                // layer leaves a process's signals alone.
                SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
                // SDL counts these initialisations, so each successful one needs the matching
                // SDL_QuitSubSystem in ma_context_uninit.
                if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
                    context->backend = ma_backend_sdl;
                    context->initialized = true;
                    context->onEnumDevices = enumerate_sdl;
                    return MA_SUCCESS;
                }
                break;
            case ma_backend_wasapi:  // not on this OS
                break;
        }
    }
    return MA_NO_BACKEND;
}

ma_result ma_context_uninit(ma_context* context) {
    if (context == nullptr) return MA_INVALID_ARGS;
    // Clearing initialized below keeps a second call from giving back an SDL reference that
    // belongs to another context.
    if (context->initialized && context->backend == ma_backend_sdl) {
        note_sdl_call();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    context->initialized = false;
    return MA_SUCCESS;
}

// Sets the direction only. Zero in channels, sampleRate or periodSizeInFrames makes ma_device_init
// choose its own default.
ma_device_config ma_device_config_init(ma_device_type type) {
    ma_device_config config;
    config.deviceType = type;
    return config;
}

namespace {

// Runs on SDL's audio thread with len in bytes, which it converts to frames for onData. Stereo f32
// takes 8 bytes a frame, so 4096 bytes are 512 frames.
void sdl_callback(void* user, Uint8* stream, int len) {
    auto* device = static_cast<ma_device*>(user);
    if (device->type == ma_device_type_playback) {
        const ma_uint32 frame = device->playback.channels * sizeof(float);
        // SDL2 does not clear the buffer, so it is silenced first; a missing or partly filling
        // onData then leaves silence instead of stale samples.
        std::memset(stream, 0, static_cast<size_t>(len));
        if (device->onData != nullptr && frame > 0) device->onData(device, stream, nullptr, static_cast<ma_uint32>(len) / frame);
    } else {
        const ma_uint32 frame = device->capture.channels * sizeof(float);
        // For capture the stream holds the recorded samples and is passed as input, with no output
        // buffer.
        if (device->onData != nullptr && frame > 0) device->onData(device, nullptr, stream, static_cast<ma_uint32>(len) / frame);
    }
}

void copy_name(char (&dst)[256], const char* src) {
    std::snprintf(dst, sizeof dst, "%s", src);
}

}  // namespace

ma_result ma_device_init(ma_context* context, const ma_device_config* config, ma_device* device) {
    if (context == nullptr || config == nullptr || device == nullptr || !context->initialized) return MA_INVALID_ARGS;
    // One device works in one direction; anything but playback or capture is refused.
    if (config->deviceType != ma_device_type_playback && config->deviceType != ma_device_type_capture) return MA_INVALID_ARGS;
    const bool playback = config->deviceType == ma_device_type_playback;
    const auto& side = playback ? config->playback : config->capture;
    if (side.format != ma_format_f32 && side.format != ma_format_unknown) return MA_FORMAT_NOT_SUPPORTED;
    device->pContext = context;
    device->type = config->deviceType;
    device->onData = config->dataCallback;
    device->onNotification = config->notificationCallback;
    device->pUserData = config->pUserData;
    device->started.store(false);
    // Stays uninitialized until the backend is ready, so a device whose setup fails cannot be
    // started.
    device->state.store(ma_device_state_uninitialized);
    device->sdlDevice = 0;
    // Only the side in use is filled in; ma_device_get_info refuses to report on the other.
    auto& mine = playback ? device->playback : device->capture;
    mine.format = ma_format_f32;
    mine.id = ma_device_id{};
    if (context->backend == ma_backend_custom) {
        // The test backend does its own setup from the config; the defaults below are not applied
        // for it.
        const ma_result r = context->pTestBackend->on_init(device, config);
        if (r == MA_SUCCESS) device->state.store(ma_device_state_stopped);
        return r;
    }
    if (context->backend == ma_backend_null) {
        // Defaults shared with the SDL path: 48000 Hz, two channels for playback and one for
        // capture.
        device->sampleRate = config->sampleRate == 0 ? 48000 : config->sampleRate;
        mine.channels = side.channels == 0 ? (playback ? 2 : 1) : side.channels;
        copy_name(mine.name, playback ? "NULL Playback Device" : "NULL Capture Device");
        std::snprintf(mine.id.custom, sizeof mine.id.custom, "%s", playback ? "null:playback" : "null:capture");
        device->state.store(ma_device_state_stopped);
        return MA_SUCCESS;
    }
    SDL_AudioSpec want{};
    want.freq = config->sampleRate == 0 ? 48000 : static_cast<int>(config->sampleRate);
    want.format = AUDIO_F32SYS;
    // Capped at 8 channels, which also keeps the narrowing to Uint8 exact.
    want.channels = static_cast<Uint8>(side.channels == 0 ? (playback ? 2 : 1) : std::min<ma_uint32>(side.channels, 8));
    // A request of 20000 frames becomes 8192, and 0 becomes 512; the cap also fits Uint16.
    want.samples = static_cast<Uint16>(config->periodSizeInFrames == 0 ? 512 : std::min<ma_uint32>(config->periodSizeInFrames, 8192));
    want.callback = sdl_callback;
    // SDL keeps this pointer for its callback, so the device must stay at the same address until
    // it is closed.
    want.userdata = device;
    SDL_AudioSpec got{};
    // SDL may change the rate and channel count, which is why both are read back from got. The
    // sample format is not in the list, so SDL converts and the callback always sees f32.
    const int allowed = SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE;
    note_sdl_call();
    // A null name asks for the default device. SDL opens it paused, so the callback does not run
    // before the channel count below is stored and the device is started.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, playback ? 0 : 1, &want, &got, allowed);
    if (id == 0) return MA_FAILED_TO_OPEN_BACKEND_DEVICE;
    device->sdlDevice = id;
    device->sampleRate = static_cast<ma_uint32>(got.freq);
    mine.channels = got.channels;
    copy_name(mine.name, playback ? "Default Playback Device" : "Default Capture Device");
    std::snprintf(mine.id.custom, sizeof mine.id.custom, "%s", playback ? "sdl:default-playback" : "sdl:default-capture");
    device->state.store(ma_device_state_stopped);
    return MA_SUCCESS;
}

ma_result ma_device_init_ex(const ma_backend backends[], ma_uint32 backend_count, const ma_context_config* context_config,
                            const ma_device_config* config, ma_device* device) {
    if (device == nullptr) return MA_INVALID_ARGS;
    // Kept on the heap because the device stores a plain pointer to it, which stays valid when
    // ownership moves into ownedContext.
    auto context = std::make_unique<ma_context>();
    const ma_result r = ma_context_init(backends, backend_count, context_config, context.get());
    if (r != MA_SUCCESS) return r;
    const ma_result d = ma_device_init(context.get(), config, device);
    if (d != MA_SUCCESS) {
        // Gives back the SDL reference the context took; the unique_ptr frees only the memory.
        ma_context_uninit(context.get());
        return d;
    }
    device->ownedContext = std::move(context);
    return MA_SUCCESS;
}

void ma_device_uninit(ma_device* device) {
    if (device == nullptr) return;
    // The SDL device is closed first, so that onData can no longer run while the rest is taken
    // down.
    if (device->sdlDevice != 0) {
        note_sdl_call();
        SDL_CloseAudioDevice(device->sdlDevice);  // waits for the callback to finish
        device->sdlDevice = 0;
    }
    // Reads the context, so this has to come before an owned context is released below.
    if (device->pContext != nullptr && device->pContext->backend == ma_backend_custom) {
        device->pContext->pTestBackend->on_uninit(device);
    }
    device->started.store(false);
    device->state.store(ma_device_state_uninitialized);
    if (device->ownedContext) {
        ma_context_uninit(device->ownedContext.get());
        device->ownedContext.reset();
    }
    // With this and sdlDevice cleared, a second call finds nothing left to close.
    device->pContext = nullptr;
}

namespace {
void notify(ma_device* device, ma_device_notification_type type) {
    if (device->onNotification == nullptr) return;
    ma_device_notification n{device, type};
    // Runs on the thread that called start or stop, and the notification exists only for the
    // duration of this call.
    device->onNotification(&n);
}

// Shared by start and stop. Calling it again in the same state is not filtered out: it succeeds
// and notifies once more.
ma_result set_started(ma_device* device, bool run) {
    if (device == nullptr || device->pContext == nullptr) return MA_INVALID_ARGS;
    if (device->state.load() == ma_device_state_uninitialized) return MA_DEVICE_NOT_INITIALIZED;
    if (run && device->pContext->backend == ma_backend_custom) {
        // The test backend can refuse a start, which leaves the state as it was and sends no
        // notification. It is not told about a stop here.
        const ma_result r = device->pContext->pTestBackend->on_start(device);
        if (r != MA_SUCCESS) return r;
    }
    // Zero for the null and test backends, which have no SDL device to pause.
    if (device->sdlDevice != 0) {
        note_sdl_call();
        SDL_PauseAudioDevice(device->sdlDevice, run ? 0 : 1);
    }
    device->started.store(run);
    device->state.store(run ? ma_device_state_started : ma_device_state_stopped);
    // Sent last, so a handler that asks for the device's state sees the new one.
    notify(device, run ? ma_device_notification_type_started : ma_device_notification_type_stopped);
    return MA_SUCCESS;
}
}  // namespace

ma_result ma_device_start(ma_device* device) { return set_started(device, true); }

ma_result ma_device_stop(ma_device* device) { return set_started(device, false); }

ma_bool32 ma_device_is_started(const ma_device* device) { return device != nullptr && device->started.load() ? MA_TRUE : MA_FALSE; }

// Stands in for an audio thread: the owner calls it, and onData runs before it returns. A null
// device gets the same result as one on another backend.
ma_result ma_device_null_pull(ma_device* device, void* output, const void* input, ma_uint32 frame_count) {
    if (device == nullptr || device->pContext == nullptr || device->pContext->backend != ma_backend_null) return MA_INVALID_OPERATION;
    if (!device->started.load()) return MA_DEVICE_NOT_STARTED;
    // As in sdl_callback, playback starts from silence, so frames that onData leaves unwritten are
    // zero.
    if (device->type == ma_device_type_playback && output != nullptr)
        std::memset(output, 0, size_t{frame_count} * device->playback.channels * sizeof(float));
    if (device->onData != nullptr) device->onData(device, output, input, frame_count);
    return MA_SUCCESS;
}

ma_device_state ma_device_get_state(const ma_device* device) {
    if (device == nullptr) return ma_device_state_uninitialized;
    return static_cast<ma_device_state>(device->state.load());
}

// For a device made by ma_device_init_ex this context belongs to the device and is destroyed in
// ma_device_uninit.
ma_context* ma_device_get_context(ma_device* device) { return device == nullptr ? nullptr : device->pContext; }

ma_result ma_device_get_info(ma_device* device, ma_device_type type, ma_device_info* info) {
    // The requested direction has to be the device's own, since only that side was filled in.
    if (device == nullptr || info == nullptr || type != device->type) return MA_INVALID_ARGS;
    if (device->state.load() == ma_device_state_uninitialized) return MA_DEVICE_NOT_INITIALIZED;
    const auto& side = type == ma_device_type_capture ? device->capture : device->playback;
    *info = ma_device_info{};
    info->id = side.id;
    std::snprintf(info->name, sizeof info->name, "%s", side.name);
    return MA_SUCCESS;
}

ma_result ma_device_get_name(ma_device* device, ma_device_type type, char* name, size_t cap, size_t* length) {
    // Both outputs are cleared before anything can fail, so an error leaves an empty name and a
    // length of 0.
    if (length != nullptr) *length = 0;
    if (name != nullptr && cap > 0) name[0] = 0;
    ma_device_info info;
    const ma_result r = ma_device_get_info(device, type, &info);
    if (r != MA_SUCCESS) return r;
    // With a buffer, length reports what was copied; without one, it reports the full length so
    // the caller can allocate one byte more. "NULL Capture Device" has 19 characters: a null
    // buffer yields 19, while a capacity of 8 yields "NULL Ca" and 7.
    const size_t full = std::strlen(info.name);
    if (name != nullptr && cap > 0) {
        const size_t n = std::min(full, cap - 1);
        std::memcpy(name, info.name, n);
        name[n] = 0;
        if (length != nullptr) *length = n;
    } else if (length != nullptr) {
        *length = full;
    }
    return MA_SUCCESS;
}
