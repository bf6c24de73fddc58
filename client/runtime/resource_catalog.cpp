/*
 * Parses the catalog's JSON and checks it whole; the first broken rule throws, so a caller never
 * receives part of a catalog. The reader checks the body size, the schema and the header fields,
 * counts the file entries, and then builds them in a second pass. That pass tests each name as
 * text before looking it up in tables that span all resources, keyed by exact or lower-cased
 * spelling, to find clashes on a case-insensitive disk. The declared total is compared last, once
 * every size has been added.
 */
#include "client/runtime/resource_catalog.h"

#include <array>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

namespace Brask::Client {
namespace {

constexpr std::size_t kPathLengthLimit = 512;
constexpr std::size_t kSegmentLengthLimit = 128;

// Lower case only, so a digest has a single spelling: cached_file_is_valid compares digests as
// plain text.
bool is_lower_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// An allow list: control bytes, wildcards and the bytes of non-ASCII UTF-8 characters are refused
// without being named. Blanks and dots are admitted here, and is_safe_segment limits where they
// may stand.
bool is_segment_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == ' ' || c == '-' || c == '.' || c == '_';
}

bool is_safe_segment(std::string_view segment) {
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (segment.size() > kSegmentLengthLimit) return false;
    // Windows drops a trailing dot or blank, which would alias another name.
    if (segment.back() == '.' || segment.back() == ' ') return false;
    for (char c : segment) {
        if (!is_segment_byte(c)) return false;
    }
    return true;
}

// Independent of the C locale, unlike std::tolower, so a name folds the same way on every machine.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Names as a case-insensitive file system compares them (the rule admits ASCII only).
std::string folded(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// Windows opens a device, not a file, for these base names, whatever the
// extension or case ("aux.txt", "Com1", "nul .log").
bool is_device_segment(std::string_view segment) {
    // With no dot, find returns npos and the whole segment is the base. "nul .log" gives "nul "
    // and the loop below strips the blank.
    std::string_view base = segment.substr(0, segment.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    const std::string name = folded(base);
    static constexpr std::array<std::string_view, 4> kDevices{"con", "prn", "aux", "nul"};
    for (std::string_view device : kDevices) {
        if (name == device) return true;
    }
    // The length must be exactly four, so "com0" to "com9" match while "com" and "com10" are
    // ordinary names.
    return name.size() == 4 && (name.starts_with("com") || name.starts_with("lpt")) && name[3] >= '0' &&
           name[3] <= '9';
}

// Being noreturn, it lets callers use an iterator right after the check that would have failed,
// with no return in between.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// The parser marks only non-negative integers that fit 64 bits as unsigned. So -10 is refused, as
// are 10.0 and 2^64, which are held as floating point.
std::uint64_t required_unsigned(const nlohmann::json& object, const char* key, const std::string& message) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned()) fail(message);
    return it->get<std::uint64_t>();
}

// "version" as a 32-bit integer, the JSON library's way (1.5 and true read as
// 1), except that a fraction outside the 32-bit range reads as 0 instead of
// being an undefined conversion.
std::int32_t catalog_version(const nlohmann::json& root) {
    const auto it = root.find("version");
    if (it == root.end()) return 0;
    if (it->is_number_float()) {
        const double v = it->get<double>();
        // The bounds lie just outside the type's range because the conversion truncates:
        // 2147483647.5 still fits, 2147483648.0 does not.
        if (!(v > -2147483649.0 && v < 2147483648.0)) return 0;
    }
    // A string here makes the library throw its type_error, so the caller does not see the schema
    // message.
    return it->get<std::int32_t>();
}

}  // namespace

bool is_safe_relative_path(std::string_view text) {
    if (text.empty() || text.size() > kPathLengthLimit) return false;
    if (text.front() == '/' || text.back() == '/') return false;
    if (text.find('\\') != std::string_view::npos || text.find(':') != std::string_view::npos) return false;
    std::size_t start = 0;
    // Takes one segment per round. "a//b" yields an empty segment between the slashes, which
    // is_safe_segment refuses; the last segment is the one with no slash after it.
    while (true) {
        const std::size_t slash = text.find('/', start);
        const std::string_view segment =
            text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!is_safe_segment(segment)) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// Judges segments only and not the form of the path, so the reader runs is_safe_relative_path
// first. An empty segment matches no device.
bool names_windows_device(std::string_view path) {
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        if (is_device_segment(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start))) {
            return true;
        }
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
}

// The ".." test looks at the raw text, so "/a/..b" is refused although it does not climb. Blanks
// and a query part pass.
bool is_safe_resource_url(std::string_view url) {
    return !url.empty() && url.front() == '/' && url.find('\\') == std::string_view::npos &&
           url.find("..") == std::string_view::npos && url.size() <= kUrlLengthLimit;
}

bool is_script_kind(std::string_view kind) { return kind == "client-script" || kind == "shared-script"; }

// The reference points into the JSON object, so it is valid only while that object lives
// unchanged; what outlasts the document has to be copied, as the reader does.
const std::string& catalog_required_string(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        fail(std::string("Catalog field is missing or not a string: ") + key);
    }
    return it->get_ref<const std::string&>();
}

// Only the element type of the view changes; no byte is copied, and both overloads share one set
// of checks.
ResourceCatalog read_resource_catalog(std::string_view body) {
    return read_resource_catalog(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

ResourceCatalog read_resource_catalog(std::span<const std::uint8_t> body) {
    if (body.empty() || body.size() > kCatalogBodyLimit) fail("Resource catalog size is invalid");
    const nlohmann::json root = nlohmann::json::parse(body.begin(), body.end(), nullptr, true, true);

    // The object test has to come first: value() on an array would throw a type_error and hide the
    // schema message.
    if (!root.is_object() || root.value("schema", std::string()) != "brask-resource-catalog" ||
        catalog_version(root) != 1) {
        fail("Unsupported resource catalog schema");
    }

    ResourceCatalog catalog;
    catalog.revision = catalog_required_string(root, "revision");
    if (!is_lower_hex_digest(catalog.revision)) fail("Catalog revision is not a SHA-256 digest");
    catalog.total_bytes = required_unsigned(root, "totalBytes", "Catalog totalBytes is invalid");
    if (catalog.total_bytes > kCatalogTotalLimit) fail("Catalog exceeds the 32 GiB client limit");

    const auto resources = root.find("resources");
    if (resources == root.end() || !resources->is_array()) fail("Catalog resources array is missing");

    // Count first, so a huge catalog is refused before anything is stored.
    std::uint64_t file_count = 0;
    for (const auto& resource : *resources) {
        if (!resource.is_object()) fail("Catalog resource entry is invalid");
        const auto files = resource.find("files");
        if (files == resource.end() || !files->is_array()) fail("Catalog resource files array is missing");
        file_count += files->size();
        if (file_count > kCatalogFileLimit) fail("Catalog exceeds 262144 files");
    }
    // The count is at most 262144 by now, so this and the other reservations cannot be driven up
    // by the document.
    catalog.files.reserve(static_cast<std::size_t>(file_count));

    std::unordered_set<std::string> seen;
    seen.reserve(static_cast<std::size_t>(file_count));
    // On Windows names equal but for case share one cache entry.
    std::unordered_map<std::string, std::string> names_by_fold;
    std::unordered_map<std::string, std::string> keys_by_fold;
    keys_by_fold.reserve(static_cast<std::size_t>(file_count));
    // Folders too: a file "b" and a folder "B" cannot stand side by side there.
    std::unordered_map<std::string, std::string> folders_by_fold;
    std::uint64_t sum = 0;
    for (const auto& resource : *resources) {
        if (!resource.is_object()) fail("Catalog resource entry is invalid");
        const std::string& name = catalog_required_string(resource, "name");
        if (!is_safe_relative_path(name)) fail("Unsafe resource name: " + name);
        if (name == kInternalResourceName) fail("Reserved internal resource name: " + name);
        if (names_windows_device(name)) fail("Reserved device name in resource name: " + name);
        // emplace keeps the first spelling. A name repeated exactly is accepted and its files join
        // the earlier ones, while "res" after "Res" fails.
        if (const auto [it, fresh] = names_by_fold.emplace(folded(name), name); !fresh && it->second != name) {
            fail("Resource names differ only in case: " + it->second + " and " + name);
        }
        const auto files = resource.find("files");
        if (files == resource.end() || !files->is_array()) fail("Catalog resource files array is missing");

        for (const auto& file : *files) {
            if (!file.is_object()) fail("Catalog file entry is invalid");
            CatalogFile entry;
            entry.resource = name;
            entry.path = catalog_required_string(file, "path");
            entry.kind = catalog_required_string(file, "kind");
            entry.download = catalog_required_string(file, "download");
            entry.sha256 = catalog_required_string(file, "sha256");
            entry.url = catalog_required_string(file, "url");
            // Only an absent field takes the default; a string or null throws the library's
            // type_error.
            entry.cache = file.value("cache", true);
            // The cast keeps the low 32 bits, so 4294967297 is stored as 1.
            entry.order = static_cast<std::uint32_t>(
                required_unsigned(file, "order", "Resource order is invalid: " + entry.path));
            if (!is_safe_relative_path(entry.path)) fail("Unsafe resource path: " + entry.path);
            if (names_windows_device(entry.path)) fail("Reserved device name in resource path: " + entry.path);
            const bool script = is_script_kind(entry.kind);
            if (!script && entry.kind != "file") fail("Unsupported resource kind: " + entry.kind);
            if (entry.download != "join" && entry.download != "ondemand") {
                fail("Unsupported resource download mode: " + entry.download);
            }
            // The length test must stand before the comparison, because size() - 4 would wrap
            // round for a shorter path. The extension is compared exactly, so "main.LUA" is
            // refused.
            if (script && (entry.download != "join" || entry.path.size() < 4 ||
                           entry.path.compare(entry.path.size() - 4, 4, ".lua") != 0)) {
                fail("Client scripts must be join-time .lua files: " + entry.path);
            }
            if (!is_lower_hex_digest(entry.sha256)) fail("Invalid resource SHA-256: " + entry.path);
            if (!is_safe_resource_url(entry.url)) fail("Unsafe resource URL: " + entry.url);
            entry.size = required_unsigned(file, "size", "Resource size is invalid: " + entry.path);
            // The remaining room is compared instead of adding first, so nothing can overflow. The
            // subtraction cannot wrap either, since each size passed this test before it was
            // added. With all but 10 bytes of the total used, an entry of 11 bytes is refused.
            if ((script && entry.size > kScriptSizeLimit) || entry.size > kFileSizeLimit ||
                entry.size > kCatalogTotalLimit - sum) {
                fail("Resource payload exceeds client limits");
            }
            // The key mirrors the place on disk, so resource "a/b" with path "c" and resource "a"
            // with path "b/c" count as duplicates.
            std::string key = name + "/" + entry.path;
            // Exact repeats are caught here, so a hit in the folded table below can only be a
            // difference in case.
            if (!seen.insert(key).second) fail("Duplicate resource path: " + key);
            const std::string folded_key = folded(key);
            if (const auto [it, fresh] = keys_by_fold.emplace(folded_key, key); !fresh) {
                fail("Resource paths differ only in case: " + it->second + " and " + key);
            }
            // Finds a folder left by an earlier file: "B/x.png" in "hud" recorded "hud/B", so a
            // later file "b" clashes with it.
            if (const auto it = folders_by_fold.find(folded_key); it != folders_by_fold.end() && it->second != key) {
                fail("Resource paths differ only in case: " + it->second + " and " + key);
            }
            // Visits each folder above the file: "hud/img/x.png" gives "hud" and then "hud/img".
            // Folding replaces letters one for one, so the same offsets cut both spellings.
            for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
                const std::string folder = key.substr(0, slash);
                const std::string folded_folder = folded_key.substr(0, slash);
                // The opposite order: an earlier file "b" meets a folder "B" that this entry
                // needs.
                if (const auto it = keys_by_fold.find(folded_folder); it != keys_by_fold.end() && it->second != folder) {
                    fail("Resource paths differ only in case: " + it->second + " and " + key);
                }
                folders_by_fold.emplace(folded_folder, folder);
            }
            if (catalog.files.size() >= kCatalogFileLimit) fail("Catalog exceeds 262144 files");
            sum += entry.size;
            catalog.files.push_back(std::move(entry));
        }
    }
    // Holds for an empty catalog too, whose total must be 0.
    if (sum != catalog.total_bytes) fail("Catalog totalBytes does not match file entries");
    return catalog;
}

}  // namespace Brask::Client
