/*
 * Runs the guardian's monitoring of one game process and a one-shot kernel-trust preflight, and
 * turns what each finds into a status document, a log line and an exit code. For a monitor run,
 * run_guardian has prepare_monitor fill a MonitorContext with baselines, then loops: refresh the
 * slow checks when due, judge one cycle, wait. The slow checks leave their results in the context,
 * and evaluate_cycle combines them with live process readings into findings, from which it picks
 * the state. The context must therefore be prepared, and its protected state checked, before the
 * first cycle. A blocking finding latches the context as blocked, after which the loop ends the
 * game, publishes the outcome and returns.
 */
#include "guardian/monitor.h"

#include <exception>
#include <set>

#include "common/sha256.h"
#include "guardian/guardian_log.h"
#include "guardian/paths.h"

namespace Brask::Guardian {
namespace {

const char* kStoppedDetail = "Game process exited; runtime monitor stopped";

// Shared by the monitor document and the preflight document, which adds its own
// definitivelyBlocked field to the result.
Json code_integrity_json(const CodeIntegrityState& c) {
    Json j;
    j["state"] = c.state;
    j["detail"] = c.detail;
    j["options"] = c.options;
    j["enabled"] = c.enabled;
    j["testSigning"] = c.test_signing;
    j["debugMode"] = c.debug_mode;
    return j;
}

// True for "unknown" as well, so callers must deal with that state before they judge the three
// policy flags.
bool code_integrity_counts(const CodeIntegrityState& c) { return c.state != kNotApplicable; }

// Live readings of a single cycle, built anew each time. An empty optional means the value was not
// read, either because the query failed, with its reason in the matching error string, or because
// the cycle did not query at all. The two match flags stay false in both cases, so false alone
// does not prove a mismatch.
struct Observations {
    std::optional<std::u16string> image_path;
    std::string image_path_error;
    std::optional<std::uint64_t> creation;
    std::string creation_error;
    std::optional<bool> debugger;
    std::string debugger_error;
    std::optional<std::vector<std::u16string>> modules;
    std::string modules_error;
    bool path_match = false;
    bool creation_match = false;
};

// Only reports: the state, detail and findings are settled by the caller, and nothing in the
// context is changed. Paths are converted to UTF-8 and absent optionals become an empty string, 0
// or "unknown", so the fields are present in each document.
Json monitor_document(const MonitorContext& c, const Observations& o, const std::vector<Finding>& findings,
                      const std::string& state, const std::string& detail, bool alive, std::uint64_t uptime_ms) {
    const GuardianOptions& opt = *c.options;
    Json d = status_document_head(state, detail, "high-confidence-enforcement", opt.game_pid, opt.session);
    d["sequence"] = c.sequence;
    d["updatedAt"] = utc_timestamp();
    // The uptime the cycle judged grace by, so the two never disagree.
    d["uptimeMs"] = uptime_ms;

    Json checks;
    Json process;
    process["alive"] = alive;
    process["pathMatch"] = o.path_match;
    process["creationMatch"] = o.creation_match;
    process["expectedPath"] = path_to_utf8(c.expected_game_path);
    process["actualPath"] = o.image_path ? path_to_utf8(*o.image_path) : "";
    // 0 stands for a creation time that was not read.
    process["creationTime"] = o.creation.value_or(0);
    checks["process"] = process;
    Json debugger;
    debugger["state"] = o.debugger ? (*o.debugger ? "detected" : "clear") : "unknown";
    debugger["advisory"] = true;
    checks["debugger"] = debugger;
    checks["codeIntegrity"] = code_integrity_json(c.code_integrity);
    checks["driverSignatures"] = driver_audit_json(c.drivers);
    checks["runtimeProcess"] = runtime_audit_json(c.audit_result);
    Json inventory;
    inventory["configured"] = opt.inventory_path.has_value() && opt.inventory_sha256.has_value();
    inventory["state"] = c.catalog.error.empty() ? "valid" : "invalid";
    inventory["detail"] = c.catalog.error.empty() ? "Trusted game-module catalog verified" : c.catalog.error;
    inventory["path"] = opt.inventory_path ? path_to_utf8(*opt.inventory_path) : "";
    inventory["expectedSha256"] = opt.inventory_sha256.value_or("");
    inventory["currentSha256"] = c.catalog.file_sha256;
    // Falls back to the expected game root while the catalog carries no root of its own.
    inventory["root"] = path_to_utf8(c.catalog.root.empty() ? c.expected_game_root : c.catalog.root);
    inventory["entries"] = c.catalog.entries.size();
    checks["startupInventory"] = inventory;
    Json image;
    image["baselineSha256"] = c.image_baseline.value_or("");
    image["currentSha256"] = c.current_image;
    // Needs a baseline and a successful hash. With both missing, two empty strings would otherwise
    // compare as a match.
    image["match"] = c.image_baseline && !c.current_image.empty() && *c.image_baseline == c.current_image;
    checks["gameImage"] = image;
    Json modules;
    modules["scanState"] = o.modules ? "ok" : "unknown";
    // A count of 0 with scanState "unknown" means the list was not read, not that no modules are
    // loaded.
    modules["count"] = o.modules ? o.modules->size() : 0;
    checks["modules"] = modules;
    Json manifest;
    manifest["configured"] = c.payload.configured;
    manifest["state"] = c.payload.state;
    manifest["detail"] = c.payload.detail;
    manifest["path"] = opt.manifest_path ? path_to_utf8(*opt.manifest_path) : "";
    manifest["expectedSha256"] = opt.manifest_sha256.value_or("");
    manifest["currentSha256"] = c.payload.manifest_sha256;
    manifest["filesChecked"] = c.payload.files_checked;
    manifest["filesFailed"] = c.payload.files_failed;
    checks["manifest"] = manifest;
    Json unexpected;
    // An unfinished scan gives "unknown" even when it already found something: with two files
    // found and scan_complete false, the state is "unknown" and the count is 2.
    unexpected["state"] = !c.payload.configured ? "not-configured"
                          : c.payload.scan_complete ? (c.payload.unexpected.empty() ? "clear" : "detected")
                                                    : "unknown";
    unexpected["count"] = c.payload.unexpected.size();
    unexpected["truncated"] = c.payload.scan_truncated;
    checks["unexpectedFiles"] = unexpected;
    d["checks"] = checks;

    Json components = Json::array();
    for (const auto& s : c.components) {
        Json e;
        e["id"] = s.name;
        e["expectedPath"] = path_to_utf8(s.expected_path);
        e["loadedPath"] = path_to_utf8(s.loaded_path);
        e["expectedSha256"] = s.expected_sha256;
        e["currentSha256"] = s.current_sha256;
        e["fileReadable"] = s.file_readable;
        e["hashMatch"] = s.hash_match;
        e["loaded"] = s.loaded;
        e["pathMatch"] = s.path_match;
        e["error"] = s.error;
        components.push_back(e);
    }
    d["components"] = components;
    Json files = Json::array();
    for (const auto& f : c.payload.files) {
        // Lists at most 256 files to bound the document's size. The findings are made from the
        // full payload list, so a mismatch in file 300 is still judged though it has no entry
        // here.
        if (files.size() >= 256) break;
        Json e;
        e["path"] = generic_path_utf8(f.path);
        e["expectedSha256"] = f.expected_sha256;
        e["currentSha256"] = f.current_sha256;
        e["safePath"] = f.safe_path;
        e["fileReadable"] = f.file_readable;
        e["sizeMatch"] = f.size_match;
        e["hashMatch"] = f.hash_match;
        e["error"] = f.error;
        files.push_back(e);
    }
    d["protectedFiles"] = files;
    Json unexpected_files = Json::array();
    for (const auto& u : c.payload.unexpected) unexpected_files.push_back(generic_path_utf8(u));
    d["unexpectedFiles"] = unexpected_files;
    Json list = Json::array();
    for (const auto& f : findings) {
        Json e;
        e["code"] = f.code;
        e["severity"] = severity_word(f.severity);
        e["detail"] = f.detail;
        e["blocksRuntime"] = f.blocks_runtime;
        list.push_back(e);
    }
    d["findings"] = list;
    Json enforcement;
    // Holds the latched verdict and the last termination result. After the game is ended, another
    // cycle must run for these fields to show it.
    enforcement["runtimeBlocked"] = c.blocked;
    enforcement["reasonCode"] = c.reason_code;
    enforcement["terminationAttempted"] = c.termination.attempted;
    enforcement["terminationSucceeded"] = c.termination.succeeded;
    enforcement["terminationError"] = c.termination.error;
    d["enforcement"] = enforcement;
    return d;
}

// Used by both the monitor and the preflight. Each nonzero count becomes one blocking finding with
// the number in front of the text: 2 vulnerable hashes give "2 loaded driver(s) matched ...", and
// 0 gives nothing.
void driver_findings(std::vector<Finding>& f, const DriverAuditResult& d) {
    auto add = [&](const char* code, std::uint64_t n, const char* text) {
        if (n) add_finding(f, code, kCritical, std::to_string(n) + text, true);
    };
    add("DRIVER_UNSIGNED_DEFINITE", d.unsigned_definite,
        " loaded driver(s) definitively failed embedded and catalog signature verification");
    add("DRIVER_VULNERABLE_HASH", d.vulnerable_hash,
        " loaded driver(s) matched the high-confidence vulnerable-driver policy");
    add("DRIVER_PROHIBITED_LOADED", d.prohibited, " loaded driver(s) belong to a prohibited kernel-driver family");
    // An incomplete audit is only a warning, and is left out when the audit already has grounds to
    // block, since the findings above then tell the stronger story.
    const bool inconclusive = d.state == "unknown" || d.state == "degraded";
    if (inconclusive && !d.definitively_blocks())
        add_finding(f, "DRIVER_AUDIT_INCONCLUSIVE", kWarning, d.detail, false);
}

}  // namespace

// Any number other than the warning and critical values reads as "advisory".
const char* severity_word(int severity) {
    switch (severity) {
    case kWarning: return "warning";
    case kCritical: return "critical";
    default: return "advisory";
    }
}

// Once the list is full the call does nothing, so the order in which checks run decides which
// findings are kept.
void add_finding(std::vector<Finding>& list, std::string code, int severity, std::string detail, bool blocks) {
    if (list.size() >= kMaxFindings) return;
    list.push_back({std::move(code), severity, std::move(detail), blocks});
}

// Returns a pointer into the list, valid only while the list lives and is not changed; null when
// nothing blocks. Since the first match wins, the order of the checks also decides which reason is
// reported.
const Finding* first_blocking_finding(const std::vector<Finding>& list) {
    for (const auto& f : list)
        if (f.blocks_runtime) return &f;
    return nullptr;
}

bool has_finding_of_severity(const std::vector<Finding>& list, int severity) {
    for (const auto& f : list)
        if (f.severity == severity) return true;
    return false;
}

// Gives the earliest match in check order, or an empty string when there is none.
std::string first_finding_detail(const std::vector<Finding>& list, int severity) {
    for (const auto& f : list)
        if (f.severity == severity) return f.detail;
    return {};
}

// Builds the key by which evaluate_cycle notices change. It includes each detail text, so a count
// going from 1 to 2 inside a detail counts as a change even when the state and codes stay the
// same.
std::string findings_summary(const std::string& state, const std::vector<Finding>& list) {
    std::string s = state;
    for (const auto& f : list)
        s += "|" + f.code + ":" + severity_word(f.severity) + ":" + (f.blocks_runtime ? "block" : "report") + ":" + f.detail;
    return s;
}

// Gathers readings, lists findings, latches a block, picks the state, then writes the document and
// perhaps the log. With final set, the game has already ended: the process is not queried and the
// runtime audit does not run, so the verdict rests on results kept in the context.
CycleResult evaluate_cycle(MonitorContext& c, bool final) {
    const GuardianOptions& opt = *c.options;
    ++c.sequence;
    // Whole milliseconds since prepare_monitor, rounded down. With a grace of 30000, an uptime of
    // 29999 is still within it and 30000 is not.
    const std::uint64_t uptime_ms = (c.env->monotonic_ns() - c.start_ns) / 1'000'000;
    const bool within_grace = uptime_ms < opt.grace_ms;
    std::vector<Finding> f;
    if (!c.catalog.error.empty()) add_finding(f, "STARTUP_INVENTORY_INVALID", kCritical, c.catalog.error, true);

    const bool valid = c.process != nullptr;
    Observations o;
    // The code variable is reused by the queries below, so each error text is built before the
    // next query can overwrite it.
    if (valid && !final) {
        std::uint32_t code = 0;
        o.image_path = c.process->image_path(code);
        // Resolved the same way as the expected path, so that two spellings of one file can
        // compare equal.
        if (o.image_path) o.image_path = resolve_or_full_path(*o.image_path);
        else o.image_path_error = win32_error_text("Cannot query game process path", code);
        o.creation = c.process->creation_time(code);
        if (!o.creation) o.creation_error = win32_error_text("Cannot query game creation time", code);
        o.debugger = c.process->debugger_present(o.debugger_error);
        o.modules = c.process->modules(o.modules_error);
    } else if (!valid) {
        add_finding(f, "PROCESS_OPEN_FAILED", kWarning,
                    win32_error_text("Cannot open the selected game process", c.open_error), false);
    }
    // Compares normalised keys rather than raw strings. An unread path or a missing baseline
    // leaves the flag false, and the branches below keep "unknown" apart from "mismatch".
    o.path_match = o.image_path && path_compare_key(*o.image_path) == path_compare_key(c.expected_game_path);
    o.creation_match = o.creation && c.creation_baseline && *o.creation == *c.creation_baseline;
    if (valid && !final) {
        // The findings of this group are reported but do not block. A critical one, such as a path
        // mismatch, makes the state "suspicious" instead.
        if (!o.image_path) add_finding(f, "PROCESS_PATH_UNKNOWN", kWarning, o.image_path_error, false);
        else if (!o.path_match)
            add_finding(f, "PROCESS_PATH_MISMATCH", kCritical, "The selected process path does not match the Dravik executable", false);
        // Either side may be missing. If the current time was read, the missing one is the
        // baseline, so its error is the one shown.
        if (!o.creation || !c.creation_baseline)
            add_finding(f, "PROCESS_CREATION_UNKNOWN", kWarning, o.creation ? c.creation_baseline_error : o.creation_error, false);
        else if (!o.creation_match)
            add_finding(f, "PROCESS_CREATION_MISMATCH", kCritical, "The monitored process creation identity changed", false);
        if (!o.debugger) add_finding(f, "DEBUGGER_CHECK_UNKNOWN", kAdvisory, o.debugger_error, false);
        else if (*o.debugger)
            add_finding(f, "DEBUGGER_PRESENT", kAdvisory, "A user-mode debugger is attached to the game process", false);
    }
    // The baseline is taken once in prepare_monitor, so a failure there is reported for the whole
    // run. The current hash changes only in the rehash step, so cycles between two rehashes judge
    // the same value again.
    if (!c.image_baseline) add_finding(f, "GAME_BASELINE_UNKNOWN", kWarning, c.image_baseline_error, false);
    else if (c.current_image.empty()) add_finding(f, "GAME_REHASH_FAILED", kWarning, c.rehash_error, false);
    else if (!constant_time_equal(c.current_image, *c.image_baseline))
        add_finding(f, "GAME_IMAGE_CHANGED", kCritical, "The Dravik executable changed during this session", false);

    // A set of keys lets each component below be looked up without walking the module list again.
    std::set<std::u16string> module_keys;
    if (o.modules)
        for (const auto& m : *o.modules) module_keys.insert(path_compare_key(m));
    if (!final) {
        if (!o.modules && valid) add_finding(f, "MODULE_SCAN_UNKNOWN", kWarning, o.modules_error, false);
        if (valid) {
            // Gets the module list read above, so the audit and the component check judge the same
            // snapshot. The result is kept in the context, and a final cycle therefore publishes
            // the one from the last live cycle.
            c.audit_result = c.audit.run(*c.env->processes, o.modules, within_grace);
            const auto& a = c.audit_result;
            // Running memory tools, dangerous handles and known cheat modules block at once, with
            // no grace check here; new modules are only a warning.
            if (!a.memory_tools.empty()) add_finding(f, "MEMORY_EDITOR_PROCESS_RUNNING", kCritical, a.detail, true);
            if (a.unsigned_dangerous_handles) add_finding(f, "UNSIGNED_DANGEROUS_PROCESS_HANDLE", kCritical, a.detail, true);
            if (!a.cheat_modules.empty()) add_finding(f, "KNOWN_CHEAT_MODULE_LOADED", kCritical, a.detail, true);
            if (!a.new_modules.empty()) add_finding(f, "NEW_UNSIGNED_EXTERNAL_MODULE", kWarning, a.detail, false);
            // Pending evidence is worth a warning only while nothing is confirmed, as confirmed
            // evidence has its own findings.
            if (!a.has_confirmed_evidence() && a.state == "pending")
                add_finding(f, "RUNTIME_EVIDENCE_PENDING", kWarning, a.detail, false);
            else if (a.state == "unknown" || a.state == "degraded")
                add_finding(f, "RUNTIME_PROCESS_AUDIT_INCONCLUSIVE", kWarning, a.detail, false);
        }
    }
    for (auto& s : c.components) {
        // Loaded means loaded from the expected path: a module of the same name in another folder
        // has a different key and does not count.
        s.loaded = o.modules && module_keys.count(path_compare_key(s.expected_path));
        s.path_match = s.loaded;
        s.loaded_path = s.loaded ? s.expected_path : u"";
        // An unreadable file has no hash to compare, so it is tested first and gives one finding
        // rather than two.
        if (!s.file_readable)
            add_finding(f, "CORE_FILE_UNREADABLE_" + s.name, kCritical, "Protected component is missing or unreadable: " + s.name, true);
        else if (!s.hash_match)
            add_finding(f, "CORE_HASH_MISMATCH_" + s.name, kCritical, "Protected component hash does not match: " + s.name, true);
        // Blocks only after the grace time, when the game has had time to load its modules, and
        // only if the list was read. In a final cycle the list is empty, so a game that has ended
        // is not accused of missing components.
        if (!within_grace && o.modules && !s.loaded)
            add_finding(f, "CORE_MODULE_MISSING_" + s.name, kCritical,
                        "Protected component is not loaded from its trusted path: " + s.name, true);
    }
    const auto& ci = c.code_integrity;
    // Must come before the flag checks, because code_integrity_counts also holds for "unknown" and
    // the flags would then be judged without a known state. A state that does not apply passes
    // both branches without a finding.
    if (ci.state == "unknown") {
        add_finding(f, "CODE_INTEGRITY_UNKNOWN", kAdvisory, ci.detail, false);
    } else if (code_integrity_counts(ci)) {
        if (!ci.enabled) add_finding(f, "CODE_INTEGRITY_DISABLED", kCritical, "Windows code integrity is disabled", true);
        if (ci.test_signing) add_finding(f, "TESTSIGNING_ENABLED", kCritical, "Windows test-signing mode is enabled", true);
        if (ci.debug_mode)
            add_finding(f, "CODE_INTEGRITY_DEBUG_MODE", kCritical, "Windows code-integrity debug mode is enabled", true);
    }
    driver_findings(f, c.drivers);
    if (c.payload.configured) {
        // An invalid manifest gives one finding in place of the per-file ones, as there is no
        // valid list to judge files by.
        if (c.payload.state == "invalid") {
            add_finding(f, "MANIFEST_INVALID", kCritical, c.payload.detail, true);
        } else {
            // All four flags must hold, so one bad size is enough to block.
            for (const auto& file : c.payload.files)
                if (!(file.safe_path && file.file_readable && file.size_match && file.hash_match))
                    add_finding(f, "PROTECTED_FILE_MISMATCH", kCritical, "Protected payload mismatch: " + generic_path_utf8(file.path), true);
            for (const auto& u : c.payload.unexpected)
                add_finding(f, "UNEXPECTED_PROTECTED_FILE", kCritical,
                            "Unexpected executable/script in protected Mods tree: " + generic_path_utf8(u), true);
            // A partial scan is a warning, while files it did find have already blocked above.
            if (!c.payload.scan_complete)
                add_finding(f, "PROTECTED_DIRECTORY_SCAN_INCOMPLETE", kWarning, c.payload.detail, false);
        }
    }

    // A latch: later cycles neither clear it nor replace the reason, so the verdict stands even if
    // the offending condition goes away. Code and detail are copied because the findings end with
    // this call.
    if (!c.blocked) {
        if (const Finding* b = first_blocking_finding(f)) {
            c.blocked = true;
            c.reason_code = b->code;
            c.reason_detail = b->detail;
        }
    }
    // The order is the precedence. A latched block outranks the end of the game, and a critical
    // finding outranks the grace time, so a changed game image shows as "suspicious" even at
    // startup. Warnings rank below it: within grace they stay in the findings list while the state
    // reads "starting".
    std::string state, detail;
    if (c.blocked) state = "blocked", detail = c.reason_detail;
    else if (final) state = "stopped", detail = kStoppedDetail;
    else if (c.monitor_unavailable)
        // Without the process nothing is being watched: say so rather than "starting".
        state = "degraded", detail = "The runtime monitor could not start: " +
                                     win32_error_text("Cannot open the selected game process", c.open_error);
    else if (has_finding_of_severity(f, kCritical)) state = "suspicious", detail = first_finding_detail(f, kCritical);
    else if (c.audit_result.state == "suspicious" && valid) state = "suspicious", detail = c.audit_result.detail;
    else if (within_grace) state = "starting", detail = "Initializing protected runtime checks";
    else if (has_finding_of_severity(f, kWarning)) state = "degraded", detail = first_finding_detail(f, kWarning);
    else state = "healthy", detail = "Game and protected multiplayer runtime match the trusted payload";

    Json doc = monitor_document(c, o, f, state, detail, valid && !final, uptime_ms);
    std::string error;
    CycleResult r;
    // False when there is no key to write with or when the write fails; run_guardian retries on
    // this while blocked.
    r.committed = opt.status_key && write_status_document(opt.status_path, std::move(doc), *opt.status_key, error,
                                                          c.env->pause);
    const std::string summary = findings_summary(state, f);
    // The document is written in each cycle, but the log gets a line only when the summary
    // changes, so a steady state does not fill it.
    if (summary != c.last_log_summary) {
        std::string ignored;
        append_guardian_log(opt.log_path, "state=" + state + " detail=" + detail, ignored);
        c.last_log_summary = summary;
    }
    r.blocked = c.blocked;
    r.state = state;
    return r;
}

// The steps build on each other: the game path gives the root, the root is needed to load the
// catalog, and the audit takes the catalog entries and resolved component paths. The options and
// environment are kept as pointers and must outlive the context.
void prepare_monitor(MonitorContext& c, const GuardianOptions& opt, GuardianEnvironment& env) {
    c.options = &opt;
    c.env = &env;
    c.start_ns = env.monotonic_ns();
    // A failed open does not stop the preparation. The process stays null and open_error is kept
    // for the finding.
    c.process = env.processes->open(opt.game_pid, false, c.open_error);
    c.components.clear();
    for (const auto& o : opt.components) {
        ComponentState s;
        s.name = o.name;
        s.expected_sha256 = o.expected_sha256;
        s.expected_path = resolve_or_full_path(o.path);
        c.components.push_back(std::move(s));
    }
    c.expected_game_path = resolve_or_full_path(opt.game_path);
    c.expected_game_root = resolve_or_full_path(game_root_from_executable(c.expected_game_path));
    // Manifest paths are relative to the game root; the protected tree is the
    // Mods folder beside the game executable, where the mod framework loads from.
    c.protected_tree = join_path(parent_path(c.expected_game_path), u"Mods");
    // Loaded only when both the path and its expected digest are given.
    if (opt.inventory_path && opt.inventory_sha256)
        c.catalog = load_game_module_catalog(*opt.inventory_path, *opt.inventory_sha256, c.expected_game_root);
    std::vector<std::u16string> component_paths;
    for (const auto& s : c.components) component_paths.push_back(s.expected_path);
    c.audit.prepare(opt.game_pid, c.expected_game_root, c.expected_game_path, component_paths, c.catalog.entries);
    std::string error;
    std::string baseline = hash_windows_file(c.expected_game_path, error);
    // An empty hash means failure, so the baseline stays unset rather than holding an empty
    // string.
    if (baseline.empty()) c.image_baseline_error = error;
    else c.image_baseline = baseline;
    if (c.process) {
        std::uint32_t code = 0;
        // This time identifies the process later: terminate_game refuses to act without it, since
        // a process id alone can be reused by another program.
        c.creation_baseline = c.process->creation_time(code);
        if (!c.creation_baseline) c.creation_baseline_error = win32_error_text("Cannot query game creation time", code);
    }
    // Starts the current image equal to the baseline, so that a cycle run before any rehash, as
    // when the process cannot be opened, does not report a failed or changed image.
    c.current_image = c.image_baseline.value_or("");
    c.rehash_error = c.image_baseline_error;
}

namespace {

// The protected components, the client payload and the code-integrity policy, read afresh.
void check_protected_state(MonitorContext& c) {
    for (auto& s : c.components) check_component(s);
    c.payload = check_client_payload(*c.options, c.expected_game_root, c.protected_tree);
    c.code_integrity = c.env->trust->code_integrity();
}

}  // namespace

// Refreshes the costly file checks that the cycles in between reuse. It must run before the first
// cycle of the loop, because prepare_monitor sets only the names, paths and expected hashes of the
// components.
void run_rehash_step(MonitorContext& c) {
    std::string error;
    c.current_image = hash_windows_file(c.expected_game_path, error);
    // Clears the old error on success, so a past failure is not reported later.
    c.rehash_error = c.current_image.empty() ? error : "";
    check_protected_state(c);
    // Drops digests remembered by the audit, so that files are not judged by hashes older than
    // this step.
    c.audit.forget_digests();
}

// Opens the process anew and checks creation time and path on the same object it then terminates.
// Attempted is set even when a check refuses, and error tells the cases apart: no baseline, a
// failed open or kill with its system code, or a changed identity.
TerminationResult terminate_game(ProcessSystem& processes, std::uint32_t pid, std::optional<std::uint64_t> baseline,
                                 const std::u16string& expected_game_path) {
    TerminationResult r;
    r.attempted = true;
    if (!baseline) {
        r.error = kErrorNoBaseline;
        return r;
    }
    std::uint32_t code = 0;
    auto process = processes.open(pid, true, code);
    if (!process) {
        r.error = code;
        return r;
    }
    auto created = process->creation_time(code);
    // A time that cannot be read is treated like a different one: in doubt, nothing is ended.
    if (!created || *created != *baseline) {
        r.error = kErrorIdentityChanged;
        return r;
    }
    // A wrong --game-pid names some other program from the start, and its creation
    // time then matches its own baseline: only the image path tells it from the game.
    auto image = process->image_path(code);
    if (!image || path_compare_key(resolve_or_full_path(*image)) != path_compare_key(expected_game_path)) {
        r.error = kErrorIdentityChanged;
        return r;
    }
    if (process->terminate(kExitBlocked, code)) r.succeeded = true;
    else r.error = code;
    return r;
}

namespace {

// The document keeps its fixed text; the log says what went wrong, for whoever reads it later.
int report_internal_error(const GuardianOptions& opt, GuardianEnvironment& env, std::string_view cause) {
    std::string ignored;
    // Without a key no document can be written, and the log lines below are then the only trace.
    // Write errors are ignored, as there is nowhere left to report them.
    if (opt.status_key)
        write_status_document(opt.status_path, internal_error_document(opt.game_pid, opt.session), *opt.status_key,
                              ignored, env.pause);
    append_guardian_log(opt.log_path, "internal error cause=" + log_safe_text(cause), ignored);
    append_guardian_log(opt.log_path, "state=degraded detail=internal guardian error", ignored);
    // An internal error gives the normal exit code, so a caller can tell it from a good run only
    // by the document or the log.
    return kExitOk;
}

}  // namespace

// Returns the blocked code after enforcement, the unavailable code when the process cannot be
// opened, and the normal code when the game ended or an exception was caught. The context lives
// inside the try block, so exceptions from the preparation are reported too.
int run_guardian(const GuardianOptions& opt, GuardianEnvironment& env) {
    try {
        MonitorContext c;
        prepare_monitor(c, opt, env);
        // There is no loop without a process, but one cycle still runs on fresh file, policy and
        // driver results, so a blocking fault found there takes precedence over "unavailable".
        if (!c.process) {
            check_protected_state(c);
            c.drivers = env.trust->driver_audit();
            c.monitor_unavailable = true;
            const CycleResult r = evaluate_cycle(c, false);
            return r.blocked ? kExitBlocked : kExitMonitorUnavailable;
        }
        // Empty until first run, which makes both steps due in the first pass, before any cycle
        // judges their results.
        std::optional<std::uint64_t> last_rehash, last_driver;
        for (;;) {
            const std::uint64_t now = env.monotonic_ns();
            // The product is formed in 64 bits: a rehash_ms of 60000 gives 60,000,000,000 ns, too
            // large for 32 bits.
            if (!last_rehash || now - *last_rehash >= std::uint64_t{opt.rehash_ms} * 1'000'000) {
                run_rehash_step(c);
                last_rehash = now;
            }
            if (!last_driver || now - *last_driver >= kDriverIntervalNs) {
                c.drivers = env.trust->driver_audit();
                // Reads the clock again, so the interval counts from the end of the audit and a
                // slow audit does not eat into it.
                last_driver = env.monotonic_ns();
            }
            CycleResult r = evaluate_cycle(c, false);
            if (r.blocked) {
                // Gives the blocked document a second chance to be written before the game is
                // ended.
                if (!r.committed) r = evaluate_cycle(c, false);
                // Enforcement does not wait on the status file: a blocked game is ended
                // even when the document cannot be written.
                std::uint32_t code = 0;
                auto still = c.process->exit_code(code);
                // Skips the kill if the game is known to have exited, which leaves
                // terminationAttempted false. An exit code that cannot be read does not count as
                // exited.
                if (!still || *still == kStillActive) {
                    c.termination = terminate_game(*env.processes, opt.game_pid, c.creation_baseline, c.expected_game_path);
                }
                // Publishes the termination result, which the earlier document could not contain.
                r = evaluate_cycle(c, false);
                for (int i = 0; !r.committed && i < kBlockedCommitRetries; ++i) {
                    env.pause(std::chrono::milliseconds(opt.poll_ms));
                    r = evaluate_cycle(c, false);
                }
                return kExitBlocked;
            }
            std::uint32_t wait_error = 0;
            // The wait paces the loop and also notices the end of the game early. A timeout means
            // it still runs and the next cycle is due.
            const WaitOutcome w = c.process->wait(opt.poll_ms, wait_error);
            if (w == WaitOutcome::timeout) continue;
            // Confirm the end before reporting it, also after a failed wait: a game that
            // has ended is "stopped" however the wait reported it.
            std::uint32_t code = 0;
            auto exit = c.process->exit_code(code);
            if (!exit) throw std::runtime_error(win32_error_text("Cannot query the game exit code", code));
            if (*exit == kStillActive)
                throw std::runtime_error(w == WaitOutcome::failed
                                             ? win32_error_text("Cannot wait on the game process", wait_error)
                                             : "The game process wait ended while it still runs");
            // The one final cycle, which writes "stopped" unless a block is latched.
            evaluate_cycle(c, true);
            return kExitOk;
        }
    } catch (const std::exception& e) {
        return report_internal_error(opt, env, e.what());
    } catch (...) {
        return report_internal_error(opt, env, "unknown exception");
    }
}

// Checks only code integrity and drivers, once, without a game process or a MonitorContext. Only a
// blocked verdict changes the exit code; "degraded" still returns the normal one.
int run_driver_preflight(const GuardianOptions& opt, GuardianEnvironment& env) {
    const std::uint64_t start = env.monotonic_ns();
    const CodeIntegrityState ci = env.trust->code_integrity();
    const DriverAuditResult d = env.trust->driver_audit();
    const bool ci_unknown = ci.state == "unknown";
    // Blocks only on a known state that applies. Enabled with test signing on blocks; enabled with
    // both modes off does not.
    const bool policy_blocks = !ci_unknown && code_integrity_counts(ci) && !(ci.enabled && !ci.test_signing && !ci.debug_mode);
    const bool blocked = policy_blocks || d.definitively_blocks();
    const bool degraded = ci_unknown || d.state == "unknown" || d.state == "degraded";
    std::string state, detail;
    if (blocked) {
        state = "blocked";
        // When policy and drivers both block, the detail names the policy, and the driver findings
        // still appear in the list.
        detail = policy_blocks ? "Windows Code Integrity policy does not meet multiplayer requirements" : d.detail;
    } else if (degraded) {
        state = "degraded";
        detail = ci_unknown ? ci.detail : d.detail;
    } else {
        state = "healthy";
        detail = "Kernel trust preflight completed";
    }
    std::vector<Finding> f;
    // The blocking flag is left false because the preflight neither publishes nor reads it; the
    // verdict comes from the conditions above.
    auto push = [&](std::string code, int sev, std::string text) { f.push_back({std::move(code), sev, std::move(text), false}); };
    // A warning here, whereas the same code is only advisory in a monitoring cycle.
    if (ci_unknown) push("CODE_INTEGRITY_UNKNOWN", kWarning, ci.detail);
    if (policy_blocks)
        push("CODE_INTEGRITY_POLICY_BLOCK", kCritical, "Code Integrity is disabled, test-signing is enabled, or debug mode is active");
    driver_findings(f, d);

    // The process id is 0, as no game is involved.
    Json doc = status_document_head(state, detail, "preflight", 0, opt.session);
    doc["sequence"] = 1;
    doc["updatedAt"] = utc_timestamp();
    doc["uptimeMs"] = (env.monotonic_ns() - start) / 1'000'000;
    Json checks;
    Json cij = code_integrity_json(ci);
    cij["definitivelyBlocked"] = policy_blocks;
    checks["codeIntegrity"] = cij;
    checks["driverSignatures"] = driver_audit_json(d);
    doc["checks"] = checks;
    // Empty arrays keep the same top-level lists as the monitor document, so a reader need not
    // treat them as optional.
    doc["components"] = Json::array();
    doc["protectedFiles"] = Json::array();
    doc["unexpectedFiles"] = Json::array();
    Json list = Json::array();
    for (const auto& x : f) {
        Json e;
        e["code"] = x.code;
        e["severity"] = severity_word(x.severity);
        e["detail"] = x.detail;
        list.push_back(e);
    }
    doc["findings"] = list;
    std::string ignored;
    if (opt.status_key) write_status_document(opt.status_path, std::move(doc), *opt.status_key, ignored, env.pause);
    append_guardian_log(opt.log_path, "mode=preflight state=" + state + " detail=" + detail, ignored);
    return blocked ? kExitPreflightBlocked : kExitOk;
}

}  // namespace Brask::Guardian
