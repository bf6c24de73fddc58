/*
 * Turns Lua sound calls into host calls and checks a script's values before they leave this layer.
 * A play call fills a ScriptSoundOptions, passes the path, catalog and number checks in that
 * order, and becomes an AudioPlayRequest whose size and hash come from the catalog entry. The host
 * answers with a handle, which the script passes back to the per-sound functions; these add the
 * resource name from the context. Failure reaches the script as false. A refused play call also
 * logs a warning, whereas the per-sound functions refuse bad numbers without one.
 */
#include "client/scripting/script_api_sound.h"

#include <cmath>
#include <cstdint>
#include <string_view>

#include "client/scripting/script_api_values.h"

namespace Brask::Client {

namespace {

constexpr double kMaxSoundCoordinate = 1'000'000.0;
constexpr double kMinSoundDistance = 0.01;
constexpr double kMaxSoundDistance = 10'000.0;

// Accepts ASCII letters, digits, space, dash, dot and underscore, up to 128 characters. A trailing
// dot or space is refused; Windows normally drops it from file names, so two spellings could mean
// one file.
bool safe_segment(std::string_view segment) {
    if (segment.empty() || segment.size() > 128 || segment == "." || segment == "..") return false;
    if (segment.back() == '.' || segment.back() == ' ') return false;
    for (const char c : segment) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                        c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// The catalog's rule for relative paths, with '/' separators allowed.
bool is_safe_catalog_path(std::string_view path) {
    if (path.empty() || path.size() > 512 || path.front() == '/' || path.back() == '/') return false;
    if (path.find('\\') != std::string_view::npos || path.find(':') != std::string_view::npos) return false;
    std::size_t start = 0;
    // For snd/a.ogg the first round checks snd and moves start to 4, and the second finds no slash
    // and checks a.ogg. A doubled slash yields an empty segment, which is refused.
    while (true) {
        const std::size_t slash = path.find('/', start);
        if (!safe_segment(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)))
            return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// The last segment's text from its last '.', lowered; empty when there is none
// or the segment's only '.' is its first character.
std::string lowered_extension(std::string_view path) {
    // fx/Boom.OGG leaves Boom.OGG, whose last dot is at index 4, so the result is .ogg. Looking at
    // the last segment alone keeps a dot in a folder name from counting.
    const std::size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string out(last.substr(dot));
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool volume_ok(double v) { return std::isfinite(v) && v >= 0.0 && v <= 1.0; }
bool coordinate_ok(double v) { return std::isfinite(v) && std::fabs(v) <= kMaxSoundCoordinate; }
// The upper distance must be strictly greater, so 1 and 1 is refused while 1 and 50 passes.
bool distances_ok(double lo, double hi) {
    return std::isfinite(lo) && std::isfinite(hi) && lo >= kMinSoundDistance && hi > lo && hi <= kMaxSoundDistance;
}

// Higher bits are dropped rather than refused: 4294967301, which is 2 to the 32nd plus 5, becomes
// 5.
std::uint32_t sound_handle(const sol::rounded_integer& handle) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(handle.value));  // the low 32 bits
}

void warn(const ScriptApiContext& context, const char* message) {
    if (context.host != nullptr) context.host->log_script_message(context.resource, "warning", message);
}

// The result is either a number or false, hence the sol::object. Handle 0 means the host refused,
// so a script does not receive it as a sound.
sol::object play(lua_State* L, const ScriptApiContext& context, const std::string& path,
                 const ScriptSoundOptions& options) {
    const auto request = build_audio_play_request(context, path, options);
    if (!request || context.host == nullptr) return lua_false(L);
    const std::uint32_t handle = context.host->play_sound(*request);
    if (handle == 0) return lua_false(L);  // the host has logged why
    return lua_number(L, handle);
}

}  // namespace

std::optional<AudioPlayRequest> build_audio_play_request(const ScriptApiContext& context, const std::string& path,
                                                         const ScriptSoundOptions& options) {
    if (!is_safe_catalog_path(path)) {
        warn(context, "audio path rejected: unsafe relative path");
        return std::nullopt;
    }
    if (lowered_extension(path) != ".ogg") {
        warn(context, "audio path rejected: only .ogg is supported");
        return std::nullopt;
    }
    const ScriptCatalogFile* entry = nullptr;
    for (const auto& file : context.files) {
        // The path comparison is exact, case included: Boom.OGG passes the extension check but is
        // found only if the catalog spells it the same way.
        if (file.kind == "file" && file.download == "join" && file.path == path) {
            entry = &file;
            break;
        }
    }
    if (entry == nullptr) {
        warn(context, "audio path rejected: file is not a join-time <file> entry owned by this resource");
        return std::nullopt;
    }
    bool numbers_ok = volume_ok(options.volume);
    // A flat sound skips these checks, because its position and distances are not copied into the
    // request; it gets the fixed distances 1 and 50 below.
    if (options.is_3d) {
        numbers_ok = numbers_ok && coordinate_ok(options.x) && coordinate_ok(options.y) && coordinate_ok(options.z) &&
                     distances_ok(options.min_distance, options.max_distance);
    }
    if (!numbers_ok) {
        warn(context, "audio request rejected: invalid numeric option");
        return std::nullopt;
    }
    AudioPlayRequest request;
    request.owner = context.resource;
    request.resource_root = context.directory;
    request.path = path;
    request.size = entry->size;
    request.sha256 = entry->sha256;
    request.is_3d = options.is_3d;
    if (options.is_3d) {
        // Narrowing comes after the range check. Just below the limit of 1000000 neighbouring
        // floats are 0.0625 apart, so positions that far out are rounded to that step.
        request.position = {static_cast<float>(options.x), static_cast<float>(options.y),
                            static_cast<float>(options.z)};
    }
    request.looped = options.looped;
    request.volume = static_cast<float>(options.volume);
    request.min_distance = static_cast<float>(options.is_3d ? options.min_distance : 1.0);
    request.max_distance = static_cast<float>(options.is_3d ? options.max_distance : 50.0);
    return request;
}

void install_sound_api(sol::state_view& lua, const ScriptApiContextPtr& context) {
    // The closures outlive this call, so they capture a copy of the pointer and not the reference
    // parameter.
    const ScriptApiContextPtr c = context;
    lua.set_function("playSound", [c](lua_State* L, std::string path, std::optional<bool> looped,
                                      std::optional<double> volume) {
        ScriptSoundOptions options;
        options.looped = looped.value_or(false);
        options.volume = volume.value_or(1.0);
        return play(L, *c, path, options);
    });
    lua.set_function("playSound3D", [c](lua_State* L, std::string path, double x, double y, double z,
                                        std::optional<bool> looped, std::optional<double> volume,
                                        std::optional<double> min_distance, std::optional<double> max_distance) {
        ScriptSoundOptions options;
        options.is_3d = true;
        options.x = x;
        options.y = y;
        options.z = z;
        options.looped = looped.value_or(false);
        options.volume = volume.value_or(1.0);
        // Each default applies on its own before the pair is checked, so a script that passes a
        // minimum of 60 and no maximum gets 60 and 50, which is refused.
        options.min_distance = min_distance.value_or(1.0);
        options.max_distance = max_distance.value_or(50.0);
        return play(L, *c, path, options);
    });
    // The null test short-circuits, so without a host the answer is false and nothing is called.
    lua.set_function("stopSound", [c](sol::rounded_integer sound) {
        return c->host != nullptr && c->host->stop_sound(c->resource, sound_handle(sound));
    });
    lua.set_function("setSoundVolume", [c](sol::rounded_integer sound, double volume) {
        if (!volume_ok(volume) || c->host == nullptr) return false;
        return c->host->set_sound_volume(c->resource, sound_handle(sound), volume);
    });
    lua.set_function("getSoundVolume", [c](lua_State* L, sol::rounded_integer sound) {
        const auto volume = c->host != nullptr ? c->host->get_sound_volume(c->resource, sound_handle(sound))
                                               : std::nullopt;
        // Volume 0 is returned as a number, and 0 counts as true in Lua, so a muted sound can be
        // told from a failed lookup.
        return volume ? lua_number(L, *volume) : lua_false(L);
    });
    lua.set_function("setSoundPaused", [c](sol::rounded_integer sound, bool paused) {
        return c->host != nullptr && c->host->set_sound_paused(c->resource, sound_handle(sound), paused);
    });
    lua.set_function("isSoundPaused", [c](sol::rounded_integer sound) {
        // An empty answer from the host is folded into false, so a script cannot tell it from a
        // sound that is not paused.
        return c->host != nullptr && c->host->is_sound_paused(c->resource, sound_handle(sound)).value_or(false);
    });
    lua.set_function("isSoundPlaying", [c](sol::rounded_integer sound) {
        return c->host != nullptr && c->host->is_sound_playing(c->resource, sound_handle(sound));
    });
    lua.set_function("setSoundLooped", [c](sol::rounded_integer sound, bool looped) {
        return c->host != nullptr && c->host->set_sound_looped(c->resource, sound_handle(sound), looped);
    });
    lua.set_function("setSound3DPosition", [c](sol::rounded_integer sound, double x, double y, double z) {
        // The three coordinates are checked before the host is called, so one bad value stops the
        // whole move.
        if (!coordinate_ok(x) || !coordinate_ok(y) || !coordinate_ok(z) || c->host == nullptr) return false;
        return c->host->set_sound_3d_position(c->resource, sound_handle(sound), static_cast<float>(x),
                                              static_cast<float>(y), static_cast<float>(z));
    });
    lua.set_function("setSound3DMinMaxDistance", [c](sol::rounded_integer sound, double lo, double hi) {
        if (!distances_ok(lo, hi) || c->host == nullptr) return false;
        return c->host->set_sound_3d_distance(c->resource, sound_handle(sound), lo, hi);
    });
}

}  // namespace Brask::Client
