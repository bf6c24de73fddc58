/*
 * Turns the guardian's command line into checked options or the text of the first error found.
 * Arguments are first gathered as unique name and value pairs, then tested against the set that
 * the chosen mode requires or allows, and only then converted, range checked and normalised. The
 * status key is read last, because that step closes the pipe handle; an earlier error returns with
 * the handle untouched. The small text parsers at the end hold the number, token and ASCII rules
 * that the main parse relies on.
 */
#include "guardian/options.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>

#include "common/sha256.h"
#include "guardian/paths.h"
#include "platform/win32/inherited_handle.h"

namespace Brask::Guardian {
namespace {

const std::u16string kPreflight = u"--driver-preflight";

// Names are matched exactly, including case. A new option must be added here, and also to the
// allowed set in parse_inner if driver preflight may use it.
const std::set<std::u16string>& known_options() {
    static const std::set<std::u16string> names = {
        u"--driver-preflight", u"--status", u"--status-key-handle", u"--log", u"--session",
        u"--game-pid", u"--game", u"--ue4ss", u"--ue4ss-sha256", u"--native", u"--native-sha256",
        u"--proxy", u"--proxy-sha256", u"--manifest", u"--manifest-sha256", u"--startup-inventory",
        u"--startup-inventory-sha256", u"--grace-ms", u"--poll-ms", u"--rehash-ms"};
    return names;
}

struct OptionError {
    std::string text;
};

// Text with a character outside ASCII is refused before the hex check, so no wide character is
// narrowed into something that looks like a digit.
std::optional<std::string> digest_option(const std::u16string& value) {
    auto ascii = ascii_from_wide(value);
    if (!ascii) return std::nullopt;
    return normalize_sha256_hex(*ascii);
}

ParseResult parse_inner(const std::vector<std::u16string>& args) {
    std::map<std::u16string, std::u16string> values;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::u16string& arg = args[i];
        std::u16string name, value;
        // Splits at the first equals sign only, so --log=C:\a=b gives the value C:\a=b. Without an
        // equals sign the next argument is the value as it stands, even if it starts with dashes.
        const auto eq = arg.find(u'=');
        if (eq == std::u16string::npos) {
            if (arg == kPreflight) {
                name = arg;
                // A placeholder that lets the switch pass the empty value test below and makes
                // has() find it.
                value = u"1";
            } else {
                if (i + 1 >= args.size()) return std::string("Missing value for an anti-cheat option");
                name = arg;
                value = args[++i];
            }
        } else {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            if (name == kPreflight) return std::string("The driver preflight switch does not take a value");
        }
        // Runs after the value was taken, so an unknown name at the very end of the line is
        // reported as a missing value instead.
        if (!known_options().count(name)) return std::string("Unknown anti-cheat option");
        if (value.empty()) return std::string("An anti-cheat option has an empty value");
        // emplace keeps the first entry and reports false for a repeated name, so a second
        // --status is an error and never replaces the first.
        if (!values.emplace(name, value).second) return std::string("An anti-cheat option was provided more than once");
    }
    auto has = [&](const char16_t* n) { return values.count(n) != 0; };
    // Returns a copy, and at() throws for a name that was not given. Call it only after has() or
    // the required option checks have passed.
    auto get = [&](const char16_t* n) { return values.at(n); };

    GuardianOptions o;
    o.preflight = has(u"--driver-preflight");
    for (auto n : {u"--status", u"--status-key-handle", u"--log"})
        if (!has(n)) return std::string("A required anti-cheat option is missing");
    if (o.preflight) {
        // Runtime options are refused in preflight, not ignored: --poll-ms next to
        // --driver-preflight is an error.
        static const std::set<std::u16string> allowed = {u"--driver-preflight", u"--status", u"--status-key-handle",
                                                         u"--log", u"--session"};
        for (const auto& [n, v] : values)
            if (!allowed.count(n)) return std::string("A runtime monitor option cannot be used in driver preflight mode");
    } else {
        for (auto n : {u"--game-pid", u"--game", u"--ue4ss", u"--ue4ss-sha256", u"--native", u"--native-sha256",
                       u"--proxy", u"--proxy-sha256", u"--manifest", u"--manifest-sha256", u"--startup-inventory",
                       u"--startup-inventory-sha256"})
            if (!has(n)) return std::string("A required anti-cheat option is missing");
    }

    o.status_path = get(u"--status");
    o.log_path = get(u"--log");
    if (!o.preflight) {
        auto pid_text = ascii_from_wide(get(u"--game-pid"));
        auto pid = pid_text ? parse_positive_u32(*pid_text) : std::nullopt;
        if (!pid) return std::string("The game PID is invalid");
        o.game_pid = *pid;
        o.game_path = get(u"--game");
        for (auto [name, path_opt, sha_opt] : {std::tuple{"ue4ss", u"--ue4ss", u"--ue4ss-sha256"},
                                               std::tuple{"native", u"--native", u"--native-sha256"},
                                               std::tuple{"proxy", u"--proxy", u"--proxy-sha256"}}) {
            o.components.push_back({name, get(path_opt), {}});
            (void)sha_opt;
        }
        // The order must match the component list above, because digest k is stored in component
        // k. Swapping two names here would check one file against another's hash.
        const char16_t* shas[] = {u"--ue4ss-sha256", u"--native-sha256", u"--proxy-sha256"};
        for (std::size_t k = 0; k < 3; ++k) {
            auto digest = digest_option(get(shas[k]));
            if (!digest) return std::string("A protected component SHA-256 is invalid");
            o.components[k].expected_sha256 = *digest;
        }
    }
    // Holds pointers into `o`, so the component list must be complete by now. Adding a component
    // later could move the elements and leave these pointers dangling.
    std::vector<const std::u16string*> paths = {&o.status_path, &o.log_path};
    if (!o.preflight) {
        paths.push_back(&o.game_path);
        for (auto& c : o.components) paths.push_back(&c.path);
    }
    for (auto* p : paths)
        if (!is_absolute_path(*p)) return std::string("Anti-cheat paths must be absolute");
    struct TrustedFile {
        const char16_t* name;
        const char16_t* sha_name;
        std::optional<std::u16string>* path;
        std::optional<std::string>* sha256;
        const char* path_error;
        const char* sha_error;
    };
    const TrustedFile trusted_files[] = {
        {u"--manifest", u"--manifest-sha256", &o.manifest_path, &o.manifest_sha256,
         "The client payload manifest path must be absolute", "The client payload manifest SHA-256 is invalid"},
        {u"--startup-inventory", u"--startup-inventory-sha256", &o.inventory_path, &o.inventory_sha256,
         "The startup inventory path must be absolute", "The startup inventory SHA-256 is invalid"},
    };
    for (const auto& t : trusted_files) {
        // Preflight has already refused both files and runtime mode requires each with its digest.
        // Once the path is present, the digest lookup below cannot throw.
        if (!has(t.name)) continue;
        if (!is_absolute_path(get(t.name))) return std::string(t.path_error);
        auto digest = digest_option(get(t.sha_name));
        if (!digest) return std::string(t.sha_error);
        *t.path = get(t.name);
        *t.sha256 = *digest;
    }
    if (has(u"--session")) {
        auto token = ascii_from_wide(get(u"--session"));
        if (!token || !is_valid_session_token(*token)) return std::string("The anti-cheat session token has invalid syntax");
        o.session = *token;
    }
    // An interval that was not given keeps the default in GuardianOptions. Both bounds are
    // inclusive: a poll of 250 is accepted and 249 is an error.
    struct Interval { const char16_t* name; std::uint32_t low, high; std::uint32_t* field; const char* error; };
    const Interval intervals[] = {
        {u"--grace-ms", 1, 300000, &o.grace_ms, "The anti-cheat grace interval is invalid"},
        {u"--poll-ms", 250, 10000, &o.poll_ms, "The anti-cheat poll interval is invalid"},
        {u"--rehash-ms", 5000, 600000, &o.rehash_ms, "The anti-cheat rehash interval is invalid"},
    };
    for (const auto& iv : intervals) {
        if (!has(iv.name)) continue;
        auto text = ascii_from_wide(get(iv.name));
        auto v = text ? parse_interval_ms(*text, iv.low, iv.high) : std::nullopt;
        if (!v) return std::string(iv.error);
        *iv.field = *v;
    }
    // The checks above looked at the paths as typed; what the caller receives is the normalised
    // form.
    o.status_path = full_normal_path(o.status_path);
    o.log_path = full_normal_path(o.log_path);
    if (!o.preflight) {
        o.game_path = full_normal_path(o.game_path);
        for (auto& c : o.components) c.path = full_normal_path(c.path);
    }
    if (o.manifest_path) o.manifest_path = full_normal_path(*o.manifest_path);
    if (o.inventory_path) o.inventory_path = full_normal_path(*o.inventory_path);

    std::string key_error;
    o.status_key = read_status_key(get(u"--status-key-handle"), key_error);
    if (!o.status_key) return key_error;
    return o;
}

}  // namespace

// Keeps exceptions from leaving the parser. One thrown on the way, such as a failed allocation,
// becomes an error text like any other bad argument.
ParseResult parse_guardian_options(const std::vector<std::u16string>& args) {
    try {
        return parse_inner(args);
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("Unknown anti-cheat argument error");
    }
}

// Accepts decimal digits only, with no sign or space; leading zeros are allowed, so 007 gives 7.
// Testing the limit after each digit keeps the next multiplication far below the 64-bit range.
// 4294967295 passes, while 4294967296 and 0 are refused.
std::optional<std::uint32_t> parse_positive_u32(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    if (v == 0) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

std::optional<std::uint32_t> parse_interval_ms(std::string_view text, std::uint32_t low, std::uint32_t high) {
    auto v = parse_positive_u32(text);
    if (!v || *v < low || *v > high) return std::nullopt;
    return v;
}

std::optional<std::string> ascii_from_wide(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        if (c >= 128) return std::nullopt;
        out += static_cast<char>(c);
    }
    return out;
}

bool is_valid_session_token(std::string_view text) {
    if (text.size() < 16 || text.size() > 128) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// Works on the raw arguments, since a failed parse leaves no options to ask. Only an argument
// equal to the whole switch counts, so --driver-preflight=1 gets kExitOptionError.
int option_error_exit_code(const std::vector<std::u16string>& args) {
    return std::find(args.begin(), args.end(), kPreflight) != args.end() ? kExitPreflightBlocked : kExitOptionError;
}

// Reads the key from the inherited pipe whose handle number is given in decimal. Each failure
// returns nothing and leaves its reason in `error`.
std::optional<StatusKey> read_status_key(const std::u16string& handle_text, std::string& error) {
    auto ascii = ascii_from_wide(handle_text);
    std::optional<std::uint64_t> number;
    if (ascii && !ascii->empty()) {
        std::uint64_t v = 0;
        bool ok = true;
        for (char c : *ascii) {
            if (c < '0' || c > '9') { ok = false; break; }
            const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
            // Tests for overflow before multiplying. With v at 1844674407370955161, a next digit
            // of 5 still fits and gives UINT64_MAX, while a 6 is refused.
            if (v > (UINT64_MAX - d) / 10) { ok = false; break; }
            v = v * 10 + d;
        }
        if (ok) number = v;
    }
    // Zero and UINT64_MAX are the bit patterns of a null handle and INVALID_HANDLE_VALUE, so
    // neither can name a pipe.
    if (!number || *number == 0 || *number == UINT64_MAX) {
        error = "The status authentication pipe handle is invalid";
        return std::nullopt;
    }
    const std::uint64_t handle = *number;
    // Closes the handle on each way out, success included, but only once `owned` is set. Until
    // then the number may not name an open handle at all.
    struct Closer {
        std::uint64_t h;
        bool owned = false;
        ~Closer() { if (owned) Platform::close_handle(h); }
    } closer{handle};
    std::uint32_t code = 0;
    auto inheritable = Platform::handle_is_inheritable(handle, code);
    // An open handle is closed whatever happens next, so a key pipe the launcher
    // forgot to mark inheritable is not left open here either.
    closer.owned = inheritable.has_value();
    if (!inheritable || !*inheritable) {
        error = "The status authentication pipe was not inherited";
        return std::nullopt;
    }
    if (!Platform::seal_handle(handle, code)) {
        error = win32_error_text("Cannot seal the status authentication pipe", code);
        return std::nullopt;
    }
    if (!Platform::handle_is_pipe(handle)) {
        error = "The status authentication handle is not an anonymous pipe";
        return std::nullopt;
    }
    StatusKey key{};
    std::size_t have = 0;
    // A pipe read may deliver less than was asked for, for example 20 bytes and then 12, so
    // reading goes on until the key is full. Bytes beyond the key length are left unread.
    while (have < key.size()) {
        auto n = Platform::read_handle(handle, key.data() + have, key.size() - have, code);
        // No value means that the read failed, and zero bytes that the writer closed its end
        // early. The error text tells the two apart, and the part already received is wiped first.
        if (!n || *n == 0) {
            key.fill(0);
            error = n ? "The status authentication key is shorter than 32 bytes"
                      : win32_error_text("Cannot read the status authentication key", code);
            return std::nullopt;
        }
        have += *n;
    }
    return key;
}

}  // namespace Brask::Guardian
