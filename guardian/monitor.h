// The verdict engine of one monitoring cycle, the monitor run loop with its
// enforcement, and the one-shot preflight mode.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "guardian/game_process.h"
#include "guardian/manifests.h"
#include "guardian/options.h"
#include "guardian/protection_checks.h"
#include "guardian/status_document.h"

namespace Brask::Guardian {

enum Severity : int { kAdvisory = 0, kWarning = 1, kCritical = 2 };

struct Finding {
    std::string code;
    int severity = kAdvisory;
    std::string detail;
    bool blocks_runtime = false;
};

// Findings one cycle keeps; later ones are dropped and count for nothing.
inline constexpr std::size_t kMaxFindings = 128;
// The driver step runs at most once per this many nanoseconds.
inline constexpr std::uint64_t kDriverIntervalNs = 120'000'000'000ull;
// Extra commits tried for the blocked document after the game was ended.
inline constexpr int kBlockedCommitRetries = 10;
inline constexpr std::uint32_t kErrorNoBaseline = 13;
inline constexpr std::uint32_t kErrorIdentityChanged = 87;

struct TerminationResult {
    bool attempted = false;
    bool succeeded = false;
    std::uint32_t error = 0;
};

const char* severity_word(int severity);
void add_finding(std::vector<Finding>& list, std::string code, int severity, std::string detail, bool blocks);
const Finding* first_blocking_finding(const std::vector<Finding>& list);
bool has_finding_of_severity(const std::vector<Finding>& list, int severity);
std::string first_finding_detail(const std::vector<Finding>& list, int severity);
std::string findings_summary(const std::string& state, const std::vector<Finding>& list);

// What the monitor reads of the world, injectable for tests.
struct GuardianEnvironment {
    ProcessSystem* processes = &host_process_system();
    PlatformTrustChecks* trust = &host_trust_checks();
    std::function<std::uint64_t()> monotonic_ns = [] {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    };
    CommitPause pause = sleep_pause;
};

struct MonitorContext {
    std::uint64_t sequence = 0;
    std::uint64_t start_ns = 0;
    const GuardianOptions* options = nullptr;
    GuardianEnvironment* env = nullptr;
    GameModuleCatalog catalog;
    std::unique_ptr<GameProcess> process;
    std::uint32_t open_error = 0;
    std::u16string expected_game_path;
    std::optional<std::uint64_t> creation_baseline;
    std::string creation_baseline_error;
    std::optional<std::string> image_baseline;
    std::string image_baseline_error;
    std::string current_image;
    std::string rehash_error;
    RuntimeProcessAudit audit;
    RuntimeAuditResult audit_result;
    std::vector<ComponentState> components;
    CodeIntegrityState code_integrity;
    DriverAuditResult drivers;
    PayloadCheckState payload;
    bool blocked = false;
    std::string reason_code;
    std::string reason_detail;
    std::u16string expected_game_root;
    std::u16string protected_tree;
    TerminationResult termination;
    std::string last_log_summary;
    // Set when monitoring could not start: the cycle reports that instead of a running state.
    bool monitor_unavailable = false;
};

struct CycleResult {
    bool blocked = false;
    bool committed = false;
    std::string state;
};

CycleResult evaluate_cycle(MonitorContext& context, bool final);

// Builds the context of a monitor run (baselines, catalog, components); no cycle yet.
void prepare_monitor(MonitorContext& context, const GuardianOptions& options, GuardianEnvironment& env);
void run_rehash_step(MonitorContext& context);

int run_guardian(const GuardianOptions& options, GuardianEnvironment& env);
int run_driver_preflight(const GuardianOptions& options, GuardianEnvironment& env);
// Ends the process only while it is still the game that was monitored: same creation
// time as the baseline and same image path as the expected game.
TerminationResult terminate_game(ProcessSystem& processes, std::uint32_t pid, std::optional<std::uint64_t> baseline,
                                 const std::u16string& expected_game_path);

}  // namespace Brask::Guardian
