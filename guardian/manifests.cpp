/*
 * Turns the payload manifest and the game-module catalog into checked entry lists, accepting
 * neither until its bytes match a SHA-256 given by the caller. Each load function reads a bounded
 * file and hands the bytes to its parse function, which checks size and digest before any JSON is
 * parsed, then the schema, then entry by entry. The first problem ends the work: the result
 * carries its text in error and no entries, so callers must test error before using anything else.
 * check_component_hashes then compares a parsed manifest with the guardian's options.
 */
#include "guardian/manifests.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "common/sha256.h"
#include "guardian/path_system.h"
#include "guardian/paths.h"

namespace Brask::Guardian {
namespace {

using Json = nlohmann::json;

std::string sha_of(std::string_view bytes) {
    return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string lower_generic_key(const std::u16string& normal) {
    std::string key = generic_path_utf8(normal);
    for (auto& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

// The parser quotes the bytes it stopped at, which need not be UTF-8; the error
// ends up in the status document, which must stay valid UTF-8 to be written.
std::string valid_utf8(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = 0;
        // Takes the shortest prefix that decodes, trying up to four bytes, the longest UTF-8
        // sequence. For the bytes C3 A9 FF, length 1 fails and length 2 is kept; FF then decodes
        // at no length and becomes one '?'.
        for (std::size_t len = 1; len <= 4 && i + len <= text.size(); ++len)
            if (utf8_to_wide(text.substr(i, len))) {
                n = len;
                break;
            }
        if (n == 0) {
            out += '?';
            n = 1;
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

// Parses without comments; the error is the manifest's own text.
std::optional<Json> parse_json(std::string_view bytes, const std::string& prefix, std::string& error) {
    try {
        return Json::parse(bytes.begin(), bytes.end(), nullptr, true, false);
    } catch (const Json::parse_error& e) {
        error = prefix + ": " + valid_utf8(e.what());
    } catch (...) {
        error = prefix;
    }
    return std::nullopt;
}

}  // namespace

PayloadManifest parse_payload_manifest(std::string_view bytes, std::string_view expected_sha256) {
    PayloadManifest m;
    // Clearing the entries keeps a half-read list from reaching the caller; hashes already stored
    // in m stay.
    auto fail = [&](std::string text) {
        m.entries.clear();
        m.error = std::move(text);
        return m;
    };
    auto expected = normalize_sha256_hex(expected_sha256);
    if (!expected) return fail("The trusted manifest SHA-256 is invalid");
    if (bytes.size() > kManifestMaxBytes) return fail("The client payload manifest has an invalid size");
    // Stored before the comparison, so a mismatch result still tells which digest the bytes really
    // had.
    m.file_sha256 = sha_of(bytes);
    if (!constant_time_equal(m.file_sha256, *expected)) return fail("The client payload manifest hash does not match");
    std::string parse_error;
    auto root = parse_json(bytes, "Cannot parse client payload manifest", parse_error);
    if (!root) return fail(parse_error);
    if (!root->is_object() || !root->contains("files") || !(*root)["files"].is_array())
        return fail("The client payload manifest schema is invalid");
    std::string* targets[] = {&m.ue4ss_sha256, &m.native_sha256, &m.proxy_sha256};
    const char* names[] = {"ue4ssSha256", "nativeSha256", "proxySha256"};
    // The two arrays run in parallel: names[i] is read from the JSON into *targets[i], so a change
    // in order must be made in both.
    for (int i = 0; i < 3; ++i) {
        auto it = root->find(names[i]);
        if (it == root->end() || !it->is_string()) return fail("The client payload manifest is missing a required core hash");
        auto digest = normalize_sha256_hex(it->get<std::string>());
        if (!digest) return fail("A client payload manifest core SHA-256 is invalid");
        *targets[i] = *digest;
    }
    std::set<std::string> keys;
    for (const auto& e : (*root)["files"]) {
        if (!e.is_object() || !e.contains("scope") || !e["scope"].is_string())
            return fail("A client payload manifest entry is invalid");
        // Entries of other scopes are skipped before their remaining fields are looked at, so
        // {"scope":"client-extra","path":5} is no error.
        if (e["scope"].get<std::string>() != "client") continue;
        // is_number_unsigned turns away -1 and 1.5 as well as strings, so the later conversion to
        // uint64 loses nothing.
        if (!e.contains("path") || !e["path"].is_string() || !e.contains("sha256") || !e["sha256"].is_string() ||
            !e.contains("size") || !e["size"].is_number_unsigned())
            return fail("A protected client manifest entry is invalid");
        // Counts kept client entries alone: 4096 fit and the next one is refused.
        if (m.entries.size() >= kManifestMaxEntries) return fail("The client payload manifest has too many entries");
        auto wide = utf8_to_wide(e["path"].get<std::string>());
        auto digest = normalize_sha256_hex(e["sha256"].get<std::string>());
        if (!wide || !is_safe_relative_path(*wide) || !digest)
            return fail("A protected client manifest path or hash is invalid");
        const std::u16string normal = lexically_normal(*wide);
        // Compared after normalising, so "Mods/A.lua" and "mods/./a.lua" clash; insert reports
        // false for a key already present.
        if (!keys.insert(lower_generic_key(normal)).second)
            return fail("The client payload manifest contains duplicate paths");
        m.entries.push_back({normal, *digest, e["size"].get<std::uint64_t>()});
    }
    // Unlike the catalog, a manifest that protects nothing is an error.
    if (m.entries.empty()) return fail("The client payload manifest has no protected client files");
    return m;
}

PayloadManifest load_payload_manifest(const std::u16string& path, std::string_view expected_sha256) {
    PayloadManifest m;
    if (!normalize_sha256_hex(expected_sha256)) {
        m.error = "The trusted manifest SHA-256 is invalid";
        return m;
    }
    auto host = path_system().host_path(path);
    std::ifstream in;
    // Only a file: opening a FIFO put in its place would wait for a writer forever.
    std::error_code kind_error;
    // A failed query also yields false here, so a missing file and a folder end in the same error
    // as a path that cannot be mapped.
    if (host && !std::filesystem::is_regular_file(*host, kind_error)) host.reset();
    if (host) in.open(*host, std::ios::binary);
    if (!host || !in) {
        m.error = "The client payload manifest cannot be opened";
        return m;
    }
    std::string bytes;
    std::vector<char> chunk(65536);
    for (;;) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto n = static_cast<std::size_t>(in.gcount());
        // Tested before appending, so memory stays bounded even if the file grows during the read.
        // Exactly 4194304 bytes still pass.
        if (bytes.size() + n > kManifestMaxBytes) {
            m.error = "The client payload manifest has an invalid size";
            return m;
        }
        bytes.append(chunk.data(), n);
        // A last, partial chunk sets both the end and the fail state, so the end must be tested
        // first or a normal finish would look like a read error.
        if (in.eof()) break;
        if (!in) {
            m.error = "The client payload manifest cannot be read";
            return m;
        }
    }
    return parse_payload_manifest(bytes, expected_sha256);
}

GameModuleCatalog parse_game_module_catalog(std::string_view bytes, std::string_view expected_sha256,
                                            const std::u16string& expected_game_root) {
    GameModuleCatalog c;
    auto fail = [&](std::string text) {
        c.entries.clear();
        c.error = std::move(text);
        return c;
    };
    auto expected = normalize_sha256_hex(expected_sha256);
    if (!expected) return fail("The trusted game-module catalog SHA-256 is invalid");
    // The root comes from the caller alone; a catalog that names its own "root" fails the schema
    // check below.
    if (expected_game_root.empty() || !is_absolute_path(expected_game_root))
        return fail("The expected game root is not absolute");
    if (bytes.size() > kManifestMaxBytes) return fail("The trusted game-module catalog has an invalid size");
    c.file_sha256 = sha_of(bytes);
    if (!constant_time_equal(c.file_sha256, *expected)) return fail("The trusted game-module catalog hash does not match");
    std::string parse_error;
    auto root = parse_json(bytes, "Cannot parse trusted game-module catalog", parse_error);
    if (!root) return fail(parse_error);
    // Each contains test comes before the matching [] because on a non-const object [] would
    // insert a missing key as null.
    const bool schema_ok = root->is_object() && root->contains("schema") && (*root)["schema"].is_string() &&
                           (*root)["schema"].get<std::string>() == "brask-trusted-game-module-catalog" &&
                           root->contains("version") && (*root)["version"].is_number_integer() &&
                           (*root)["version"].get<std::int64_t>() == 1 && !root->contains("root") &&
                           root->contains("files") && (*root)["files"].is_array();
    if (!schema_ok) return fail("The trusted game-module catalog schema is invalid");
    // Every listed entry counts here, so an oversized list is refused before any of its paths is
    // resolved.
    if ((*root)["files"].size() > kCatalogMaxEntries) return fail("The trusted game-module catalog has too many entries");
    c.root = resolve_or_full_path(expected_game_root);
    std::set<std::string> keys;
    std::set<std::u16string> canonical;
    for (const auto& e : (*root)["files"]) {
        if (!e.is_object() || !e.contains("path") || !e["path"].is_string() || !e.contains("size") ||
            !e["size"].is_number_unsigned() || !e.contains("sha256") || !e["sha256"].is_string())
            return fail("A trusted game-module catalog entry is invalid");
        const std::string text = e["path"].get<std::string>();
        auto wide = text.find('\0') == std::string::npos && text.find('\\') == std::string::npos
                        ? utf8_to_wide(text)
                        : std::nullopt;
        auto digest = normalize_sha256_hex(e["sha256"].get<std::string>());
        // The path must already be in normal form: "bin/./a.dll" comes back as "bin/a.dll" and is
        // refused.
        if (!wide || !is_safe_relative_path(*wide) || generic_path_utf8(lexically_normal(*wide)) != text || !digest)
            return fail("A trusted game-module catalog path or SHA-256 is invalid");
        const std::u16string normal = lexically_normal(*wide);
        const auto dot = text.rfind('.');
        const auto slash = text.rfind('/');
        // A dot before the last slash belongs to a folder: in "v1.0/tool" the dot is at 2 and the
        // slash at 4, so there is no extension and the entry is refused.
        std::string ext = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : text.substr(dot);
        for (auto& ch : ext)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (ext != ".dll") return fail("The trusted game-module catalog contains a non-DLL path");
        if (!keys.insert(lower_generic_key(normal)).second)
            return fail("The trusted game-module catalog contains duplicate paths");
        std::string resolve_error;
        auto resolved = resolve_payload_path(c.root, normal, resolve_error);
        if (!resolved) return fail("Unsafe trusted game-module catalog path: " + resolve_error);
        // The first set catches names that differ only in ASCII case; this one catches different
        // names that resolve to the same place.
        if (!canonical.insert(root_compare_key(*resolved)).second)
            return fail("The trusted game-module catalog contains duplicate canonical paths");
        c.entries.push_back({normal, *resolved, e["size"].get<std::uint64_t>(), *digest});
    }
    // An empty files array is accepted and gives an empty list without an error.
    return c;
}

GameModuleCatalog load_game_module_catalog(const std::u16string& path, std::string_view expected_sha256,
                                           const std::u16string& expected_game_root) {
    GameModuleCatalog c;
    if (!normalize_sha256_hex(expected_sha256)) {
        c.error = "The trusted game-module catalog SHA-256 is invalid";
        return c;
    }
    if (path.empty() || !is_absolute_path(path)) {
        c.error = "The trusted game-module catalog path is not absolute";
        return c;
    }
    if (expected_game_root.empty() || !is_absolute_path(expected_game_root)) {
        c.error = "The expected game root is not absolute";
        return c;
    }
    auto host = path_system().host_path(path);
    std::error_code ec;
    // Asking for the size also turns away folders and FIFOs, for which it reports an error, so a
    // FIFO found here does not reach the open below and wait for a writer.
    const std::uintmax_t size = host ? std::filesystem::file_size(*host, ec) : 0;
    if (!host || ec) {
        c.error = "The trusted game-module catalog is missing or unreadable";
        return c;
    }
    if (size > kManifestMaxBytes) {
        c.error = "The trusted game-module catalog has an invalid size";
        return c;
    }
    std::ifstream in(*host, std::ios::binary);
    if (!in) {
        c.error = "The trusted game-module catalog cannot be opened";
        return c;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    const bool short_read = static_cast<std::uintmax_t>(in.gcount()) != size;
    char extra = 0;
    // Together these catch a file that shrank or grew since its size was taken: fewer bytes than
    // asked for, or one more byte after them.
    if (short_read || in.read(&extra, 1).gcount() != 0) {
        c.error = "The trusted game-module catalog changed while being read";
        return c;
    }
    return parse_game_module_catalog(bytes, expected_sha256, expected_game_root);
}

std::optional<std::string> check_component_hashes(const GuardianOptions& options, const PayloadManifest& manifest) {
    struct Triple { const char* name; const char* member; const std::string* digest; } triples[] = {
        {"ue4ss", "ue4ssSha256", &manifest.ue4ss_sha256},
        {"native", "nativeSha256", &manifest.native_sha256},
        {"proxy", "proxySha256", &manifest.proxy_sha256},
    };
    // Stops at the first problem in the order ue4ss, native, proxy; components with other names
    // are ignored.
    for (const auto& t : triples) {
        const ProtectedComponentOption* found = nullptr;
        int count = 0;
        for (const auto& c : options.components)
            if (c.name == t.name) found = &c, ++count;
        // Both a missing and a repeated component are refused, since with two entries it would be
        // unclear which hash applies.
        if (count != 1) return std::string("The protected component set does not contain exactly one '") + t.name + "' entry";
        auto expected = normalize_sha256_hex(found->expected_sha256);
        if (!expected) return std::string("The expected SHA-256 for protected component '") + t.name + "' is invalid";
        if (!constant_time_equal(*t.digest, *expected))
            return std::string("The client payload manifest field '") + t.member + "' does not match protected component '" +
                   t.name + "'";
    }
    return std::nullopt;
}

}  // namespace Brask::Guardian
