// The protection checks behind the verdict, each reporting through its result record.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "guardian/game_process.h"
#include "guardian/manifests.h"
#include "guardian/status_document.h"

namespace Brask::Guardian {

// A check that has no meaning on this platform reports this state; the verdict counts it as nothing.
inline constexpr const char* kNotApplicable = "not-applicable";

struct CodeIntegrityState {
    std::string state = "unknown";
    std::string detail = "Windows code-integrity state could not be queried";
    std::uint32_t options = 0;
    bool enabled = false;
    bool test_signing = false;
    bool debug_mode = false;
};

struct DriverAuditResult {
    std::string state = "unknown";
    std::string detail = "Loaded-driver verification has not run";
    std::uint64_t drivers_checked = 0;
    std::uint64_t unsigned_definite = 0;
    std::uint64_t vulnerable_hash = 0;
    std::uint64_t prohibited = 0;
    bool definitively_blocks() const { return unsigned_definite || vulnerable_hash || prohibited; }
};

// The platform-wide trust checks (code integrity, kernel drivers).
class PlatformTrustChecks {
public:
    virtual ~PlatformTrustChecks() = default;
    virtual CodeIntegrityState code_integrity() = 0;
    virtual DriverAuditResult driver_audit() = 0;
};
// This platform has neither a code-integrity policy nor signed kernel drivers.
PlatformTrustChecks& host_trust_checks();

// SHA-256 of a protected file named by its Windows path; empty, with error set, when it cannot be read.
std::string hash_windows_file(const std::u16string& path, std::string& error);

struct HandleEvidence {
    std::uint32_t pid = 0;
    std::u16string path;
    std::uint32_t access_mask = 0;
    std::string sha256;
};

struct ModuleEvidence {
    std::u16string path;
    std::string sha256;
};

struct RuntimeAuditResult {
    std::string state = "unknown";
    std::string detail = "Runtime process audit has not run";
    std::uint64_t processes_checked = 0;
    std::uint64_t modules_checked = 0;
    std::vector<HandleEvidence> memory_tools;     // known memory-editing tools running
    std::uint64_t unsigned_dangerous_handles = 0;  // no handle signatures on this platform
    std::vector<ModuleEvidence> cheat_modules;     // known cheat modules, or trusted modules replaced
    std::vector<ModuleEvidence> new_modules;       // confirmed modules under the game root not in the catalog
    std::vector<ModuleEvidence> pending_modules;   // the same, seen within grace
    bool has_confirmed_evidence() const {
        return !memory_tools.empty() || unsigned_dangerous_handles || !cheat_modules.empty();
    }
};

class RuntimeProcessAudit {
public:
    void prepare(std::uint32_t pid, std::u16string game_root, std::u16string game_path,
                 std::vector<std::u16string> component_paths, std::vector<CatalogEntry> catalog);
    RuntimeAuditResult run(ProcessSystem& processes, const std::optional<std::vector<std::u16string>>& modules,
                           bool within_grace);
    // Module digests are kept between cycles; the rehash step drops them so a file
    // replaced on disk is seen again.
    void forget_digests() { digests_.clear(); }

private:
    std::string module_digest(const std::u16string& path);

    std::uint32_t pid_ = 0;
    std::u16string game_root_;
    std::vector<std::u16string> own_keys_;
    std::map<std::u16string, CatalogEntry> catalog_;  // by root_compare_key
    std::map<std::u16string, std::string> digests_;    // per module key, hashed once
};

struct ComponentState {
    std::string name;
    std::string expected_sha256;
    std::u16string expected_path;
    bool file_readable = false, hash_match = false, loaded = false, path_match = false;
    std::string current_sha256;
    std::u16string loaded_path;
    std::string error;
};
void check_component(ComponentState& component);

struct ProtectedFileResult {
    std::u16string path;  // relative, as in the manifest
    std::string expected_sha256, current_sha256;
    bool safe_path = false, file_readable = false, size_match = false, hash_match = false;
    std::string error;
};

struct PayloadCheckState {
    bool configured = false;
    std::string state = "not-configured";
    std::string detail = "No client payload manifest was supplied";
    std::string manifest_sha256;
    std::vector<ProtectedFileResult> files;
    std::vector<std::u16string> unexpected;  // full paths
    std::uint64_t files_checked = 0, files_failed = 0;
    bool scan_complete = false;
    bool scan_truncated = false;
};

// Unexpected files kept in one result.
inline constexpr std::size_t kUnexpectedFilesMax = 256;
// Folder entries one protected-tree scan visits before it gives up as incomplete.
inline constexpr std::size_t kProtectedScanMaxEntries = 20000;

PayloadCheckState check_client_payload(const GuardianOptions& options, const std::u16string& payload_root,
                                       const std::u16string& protected_tree);

Json runtime_audit_json(const RuntimeAuditResult& audit);
Json driver_audit_json(const DriverAuditResult& audit);

}  // namespace Brask::Guardian
