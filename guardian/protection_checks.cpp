/*
 * Compares the running game and its files with what is trusted and turns each finding into a
 * result record with a state and a detail text. Paths are reduced to comparison keys before
 * lookups, and files are hashed through hash_windows_file or hash_protected_file, where an empty
 * digest means unreadable. RuntimeProcessAudit has to be prepared for a process before it is run,
 * and it caches module digests between runs. The payload check first tests the manifest entries
 * and then scans the protected tree for files that are not among them. The JSON functions at the
 * end only render finished records.
 */
#include "guardian/protection_checks.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "common/sha256.h"
#include "guardian/path_system.h"
#include "guardian/paths.h"

namespace Brask::Guardian {
namespace {

// The file name with ASCII letters lowered; other characters become "?", so a
// name that is not valid text still shows its extension.
std::string file_name_lower(const std::u16string& path) {
    const auto cut = path.find_last_of(u"\\/");
    std::string name;
    for (char16_t c : cut == std::u16string::npos ? path : path.substr(cut + 1))
        name += c < 0x80 ? static_cast<char>(c) : '?';
    return ascii_lowercase(name);
}

// Memory editors and trainers by image name (without extension).
const std::set<std::string>& memory_tool_names() {
    // Entries are in lower case and without ".exe", the form that strip_exe and file_name_lower
    // produce; one written differently would not match an image path.
    static const std::set<std::string> names = {"scanmem", "gameconqueror", "pince", "cheatengine",
                                                "cheat engine", "cheatengine-x86_64", "artmoney", "wemod"};
    return names;
}

// Libraries that only cheat tools inject.
const std::set<std::string>& cheat_module_names() {
    // Unlike the tool names, these keep their extension, because the lookup uses the whole lowered
    // file name.
    static const std::set<std::string> names = {"speedhack-x86_64.dll", "speedhack-i386.dll", "libspeedhack.so",
                                                "vehdebug-x86_64.dll", "dbk64.sys", "allochook-x86_64.dll"};
    return names;
}

std::string strip_exe(std::string name) {
    // The length test leaves a bare ".exe" alone, so the result is not emptied. The comparison is
    // case-sensitive, so paths are lowered before they come here.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
    return name;
}

bool is_executable_or_script(const std::u16string& path) {
    static const std::set<std::string> exts = {".dll", ".exe", ".asi", ".lua", ".luac", ".so", ".bat",
                                               ".cmd", ".ps1", ".py", ".js", ".vbs", ".sys"};
    const std::string name = file_name_lower(path);
    // The extension is taken with its dot, as the set stores it: Mods\K.LUA gives ".lua". A name
    // without a dot is not counted.
    const auto dot = name.rfind('.');
    return dot != std::string::npos && exts.count(name.substr(dot));
}

// Both records replace just the state and the detail. The driver counters stay at zero, so
// definitively_blocks() is false for them.
class HostTrustChecks final : public PlatformTrustChecks {
public:
    CodeIntegrityState code_integrity() override {
        CodeIntegrityState s;
        s.state = kNotApplicable;
        s.detail = "This platform has no code-integrity policy";
        return s;
    }
    DriverAuditResult driver_audit() override {
        DriverAuditResult d;
        d.state = kNotApplicable;
        d.detail = "This platform has no signed kernel drivers to audit";
        return d;
    }
};

}  // namespace

// A path without a host file and a failed hash both end as an empty string, so callers test for
// emptiness before they treat the result as a digest.
std::string hash_windows_file(const std::u16string& path, std::string& error) {
    auto host = path_system().host_path(path);
    if (!host) {
        error = "Protected file is missing or is not a regular file";
        return {};
    }
    return hash_protected_file(*host, error).value_or("");
}

PlatformTrustChecks& host_trust_checks() {
    static HostTrustChecks checks;
    return checks;
}

// Replaces everything held for an earlier process, digests included. Keys are built with
// root_compare_key, as run() does for loaded modules; a different key function here would make the
// lookups miss.
void RuntimeProcessAudit::prepare(std::uint32_t pid, std::u16string game_root, std::u16string game_path,
                                  std::vector<std::u16string> component_paths, std::vector<CatalogEntry> catalog) {
    pid_ = pid;
    game_root_ = std::move(game_root);
    own_keys_.clear();
    own_keys_.push_back(root_compare_key(game_path));
    for (const auto& p : component_paths) own_keys_.push_back(root_compare_key(p));
    catalog_.clear();
    // The key is computed before the assignment moves the entry. When two entries resolve to the
    // same file, the later one wins.
    for (auto& e : catalog) catalog_[root_compare_key(e.resolved_path)] = std::move(e);
    digests_.clear();
}

// A failed hash is cached too, as an empty string, and stays until forget_digests() or prepare()
// clears the map.
std::string RuntimeProcessAudit::module_digest(const std::u16string& path) {
    const auto key = root_compare_key(path);
    auto it = digests_.find(key);
    if (it != digests_.end()) return it->second;
    std::string error;
    return digests_[key] = hash_windows_file(path, error);
}

// Collects all evidence first and picks one state afterwards, so the lists in the result can hold
// more than the state tells.
RuntimeAuditResult RuntimeProcessAudit::run(ProcessSystem& processes,
                                            const std::optional<std::vector<std::u16string>>& modules,
                                            bool within_grace) {
    RuntimeAuditResult r;
    std::string error;
    // A failure here does not end the audit: the modules are still examined, and the error is
    // reported only if they show nothing suspicious.
    auto running = processes.running(error);
    if (running) {
        r.processes_checked = running->size();
        for (const auto& p : *running) {
            if (p.pid == pid_) continue;
            const std::string image = p.path.empty() ? p.name : strip_exe(file_name_lower(p.path));
            // Either the reported name or the file name of the image is enough for a match.
            if (!memory_tool_names().count(strip_exe(p.name)) && !memory_tool_names().count(image)) continue;
            std::string ignored;
            // The tool is recorded even if its file cannot be hashed; the digest is then empty.
            // The access mask is 0 because no handles are inspected here.
            r.memory_tools.push_back({p.pid, p.path, 0, p.path.empty() ? "" : hash_windows_file(p.path, ignored)});
        }
    }
    if (modules) {
        for (const auto& m : *modules) {
            ++r.modules_checked;
            // Tested before the root check, so a module with a listed name is reported wherever it
            // was loaded from.
            if (cheat_module_names().count(file_name_lower(m))) {
                r.cheat_modules.push_back({m, module_digest(m)});
                continue;
            }
            // Libraries from outside the game folder, such as those of the system, end here
            // without being hashed.
            if (!is_within_root(m, game_root_)) continue;
            const auto key = root_compare_key(m);
            // The game executable and the components given to prepare() belong in the process and
            // must not show up as new modules.
            if (std::find(own_keys_.begin(), own_keys_.end(), key) != own_keys_.end()) continue;
            auto trusted = catalog_.find(key);
            const std::string digest = module_digest(m);
            // A catalog entry is trusted for its content, not just its path. An unreadable module
            // has an empty digest, which does not match a recorded hash. Modules without an entry
            // go to the pending or new list, depending on the grace period.
            if (trusted != catalog_.end()) {
                // A trusted module replaced on disk is as bad as a known cheat module.
                if (!constant_time_equal(digest, trusted->second.sha256)) r.cheat_modules.push_back({m, digest});
                continue;
            }
            (within_grace ? r.pending_modules : r.new_modules).push_back({m, digest});
        }
    }
    // The strongest finding decides the state: with a memory tool and a pending module the result
    // is "suspicious". Missing information ranks below confirmed evidence but above modules that
    // are merely unknown.
    if (!r.memory_tools.empty()) {
        const auto& t = r.memory_tools.front();
        r.state = "suspicious";
        r.detail = "A known memory-editing tool is running (pid " + std::to_string(t.pid) + ")";
    } else if (!r.cheat_modules.empty()) {
        r.state = "suspicious";
        r.detail = "A prohibited or altered module is loaded in the game: " + generic_path_utf8(r.cheat_modules.front().path);
    } else if (!running) {
        r.state = "unknown";
        r.detail = error;
    } else if (!modules) {
        r.state = "degraded";
        r.detail = "The game module list is unavailable";
    } else if (!r.pending_modules.empty()) {
        r.state = "pending";
        r.detail = "Modules outside the trusted catalog are loaded under the game root: " +
                   generic_path_utf8(r.pending_modules.front().path);
    } else if (!r.new_modules.empty()) {
        r.state = "external-modules";
        r.detail = "Modules outside the trusted catalog are loaded under the game root: " +
                   generic_path_utf8(r.new_modules.front().path);
    } else {
        r.state = "clear";
        r.detail = "No prohibited process or untrusted game module was found";
    }
    return r;
}

// Fills in only the file side of the record; loaded, loaded_path and path_match are left as they
// were.
void check_component(ComponentState& c) {
    std::string error;
    c.current_sha256 = hash_windows_file(c.expected_path, error);
    c.file_readable = !c.current_sha256.empty();
    c.hash_match = c.file_readable && constant_time_equal(c.current_sha256, c.expected_sha256);
    c.error = c.file_readable ? (c.hash_match ? "" : "Protected component hash does not match") : error;
}

PayloadCheckState check_client_payload(const GuardianOptions& options, const std::u16string& payload_root,
                                       const std::u16string& protected_tree) {
    PayloadCheckState s;
    // Both the manifest path and its expected hash are needed. With either one absent the default
    // "not-configured" record is returned.
    if (!options.manifest_path || !options.manifest_sha256) return s;
    s.configured = true;
    PayloadManifest m = load_payload_manifest(*options.manifest_path, *options.manifest_sha256);
    s.manifest_sha256 = m.file_sha256;
    if (m.error.empty()) {
        if (auto e = check_component_hashes(options, m)) m.error = *e;
    }
    // An unusable manifest ends the check at once: no file is compared, the tree is not scanned,
    // and scan_complete stays false.
    if (!m.error.empty()) {
        s.state = "invalid";
        s.detail = m.error;
        return s;
    }
    std::set<std::u16string> expected_keys;
    for (const auto& e : m.entries) {
        ProtectedFileResult f;
        f.path = e.path;
        f.expected_sha256 = e.sha256;
        ++s.files_checked;
        std::string error;
        auto resolved = resolve_payload_path(payload_root, e.path, error);
        f.safe_path = resolved.has_value();
        if (resolved) {
            // Inserted before the content is checked, so an altered file is reported as a mismatch
            // and not as an unexpected file as well.
            expected_keys.insert(root_compare_key(*resolved));
            auto host = path_system().host_path(*resolved);
            std::error_code ec;
            const auto size = host ? std::filesystem::file_size(*host, ec) : 0;
            // Without a host file the size is 0, which would equal an entry of size 0; requiring
            // host prevents that match.
            f.size_match = host && !ec && size == e.size;
            f.current_sha256 = host ? hash_protected_file(*host, error).value_or("") : "";
            if (!host) error = "Protected file is missing or is not a regular file";
            f.file_readable = !f.current_sha256.empty();
            f.hash_match = f.file_readable && constant_time_equal(f.current_sha256, e.sha256);
            // One reason is kept, in this order. A truncated file usually fails both size and
            // hash, and is reported for its size.
            if (!f.file_readable) f.error = error;
            else if (!f.size_match) f.error = "Protected file size does not match";
            else if (!f.hash_match) f.error = "Protected file hash does not match";
        } else {
            f.error = error;
        }
        // An entry counts once however many of its tests fail.
        if (!(f.safe_path && f.file_readable && f.size_match && f.hash_match)) ++s.files_failed;
        s.files.push_back(std::move(f));
    }
    // The protected tree: every executable or script in it must be a manifest entry.
    s.scan_complete = true;
    auto tree_host = path_system().host_path(protected_tree);
    std::error_code ec;
    if (tree_host && std::filesystem::is_directory(*tree_host, ec)) {
        std::size_t visited = 0;
        // Links to folders are not followed, so the scan cannot loop or leave the tree through
        // them. The link itself is still visited as an entry.
        std::filesystem::recursive_directory_iterator it(*tree_host, std::filesystem::directory_options::none, ec), end;
        if (ec) s.scan_complete = false;
        for (; !ec && it != end; it.increment(ec)) {
            // Folders count as well. Entry 20001 stops the scan, and the result is marked
            // incomplete.
            if (++visited > kProtectedScanMaxEntries) {
                s.scan_complete = false;
                break;
            }
            if (!it->is_regular_file(ec) && !it->is_symlink(ec)) continue;
            const std::u16string win = windows_path_from_host(it->path());
            if (!is_executable_or_script(win)) continue;
            // The second key follows the file to its resolved path, so a link to a manifest file
            // is accepted.
            if (expected_keys.count(path_compare_key(win)) || expected_keys.count(root_compare_key(win))) continue;
            // The list stops at 256 files and number 257 sets the flag. The scan goes on, so that
            // a later read error is still noticed.
            if (s.unexpected.size() >= kUnexpectedFilesMax) {
                s.scan_truncated = true;
                continue;
            }
            s.unexpected.push_back(win);
        }
        if (ec) s.scan_complete = false;
    } else if (tree_host && ec && ec != std::errc::no_such_file_or_directory) {
        s.scan_complete = false;
    }
    // Failed files outrank unexpected ones, and both outrank an incomplete scan: two bad files in
    // a half-scanned tree give "mismatch".
    if (s.files_failed) {
        s.state = "mismatch";
        s.detail = std::to_string(s.files_failed) + " protected client file(s) do not match the manifest";
    } else if (!s.unexpected.empty()) {
        s.state = "unexpected-files";
        s.detail = std::to_string(s.unexpected.size()) + " unexpected executable or script file(s) in the protected tree";
    } else if (!s.scan_complete) {
        s.state = "degraded";
        s.detail = "The protected folder could not be scanned completely";
    } else {
        s.state = "ok";
        s.detail = "Client payload matches the trusted manifest";
    }
    return s;
}

Json runtime_audit_json(const RuntimeAuditResult& a) {
    auto modules = [](const std::vector<ModuleEvidence>& list) {
        // Starting from an array makes an empty list appear as [] and not as null.
        Json arr = Json::array();
        for (const auto& m : list) arr.push_back(Json{{"path", path_to_utf8(m.path)}, {"sha256", m.sha256}});
        return arr;
    };
    Json tools = Json::array();
    for (const auto& h : a.memory_tools) {
        char hex[16];
        // Ten characters and the terminator fit the buffer; a mask of 0 prints as 0x00000000.
        std::snprintf(hex, sizeof hex, "0x%08X", h.access_mask);
        Json e;
        e["pid"] = h.pid;
        e["path"] = path_to_utf8(h.path);
        e["accessMask"] = h.access_mask;
        e["accessMaskHex"] = hex;
        e["sha256"] = h.sha256;
        tools.push_back(e);
    }
    Json j;
    j["state"] = a.state;
    j["detail"] = a.detail;
    j["processesChecked"] = a.processes_checked;
    j["modulesChecked"] = a.modules_checked;
    j["memoryToolProcesses"] = tools;
    j["unsignedDangerousHandles"] = a.unsigned_dangerous_handles;
    j["cheatModules"] = modules(a.cheat_modules);
    j["newExternalModules"] = modules(a.new_modules);
    j["pendingModules"] = modules(a.pending_modules);
    // New and pending modules do not set this flag; only tools, dangerous handles and cheat
    // modules do.
    j["definitivelyBlocked"] = a.has_confirmed_evidence();
    return j;
}

Json driver_audit_json(const DriverAuditResult& d) {
    Json j;
    j["state"] = d.state;
    j["detail"] = d.detail;
    j["driversChecked"] = d.drivers_checked;
    j["unsignedDefinite"] = d.unsigned_definite;
    j["vulnerableHash"] = d.vulnerable_hash;
    j["prohibitedDrivers"] = d.prohibited;
    j["definitivelyBlocked"] = d.definitively_blocks();
    return j;
}

}  // namespace Brask::Guardian
