/*
 * Drives the guardian's monitoring cycle, full run, termination and preflight code against a
 * scripted game on a hand-moved clock, then judges them by the status document, the log and the
 * exit code. Install builds a small game tree on disk and wires the fakes into a
 * GuardianEnvironment. The fakes share one FakeGame by reference, so a test can change the game
 * while it is being monitored. Cycle tests step a Monitor by hand, while run tests script the wait
 * outcomes and let run_guardian loop until the script runs out. Files and options that preparation
 * reads must be changed before the Monitor is built.
 */
#include "guardian/monitor.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <stdexcept>
#include <fstream>

#include "common/sha256.h"
#include "guardian/guardian_log.h"
#include "guardian/paths.h"
#include "guardian/test_dir.h"

namespace Brask::Guardian {
namespace {

// A scripted game process; time passes only when the monitor waits on it.
struct FakeGame {
    // While this is true, exit_code answers kStillActive instead of `exit`. An exhausted wait
    // script or a terminate call clears it, and a test may clear it beforehand.
    bool alive = true;
    std::uint32_t exit = 0;
    std::uint64_t creation = 1000;
    std::u16string image;
    bool image_unknown = false;
    std::vector<std::u16string> modules;
    bool debugger = false;
    std::deque<WaitOutcome> waits;  // then ended
    bool exit_query_fails = false;
    std::string debugger_throws;  // the text of an exception the debugger query throws
    int terminations = 0;
    // Must point at a clock before a timeout is scripted, because wait writes through it without a
    // check. Install sets it to its own clock.
    std::uint64_t* clock = nullptr;
};

class FakeProcess final : public GameProcess {
public:
    // Keeps a reference and copies nothing, so edits to the FakeGame show at the next query, and
    // the game must outlive each process opened on it.
    explicit FakeProcess(FakeGame& g) : g_(g) {}
    WaitOutcome wait(std::uint32_t ms, std::uint32_t& error) override {
        // An empty script means the game has ended, so a run_guardian test finishes without
        // scripting its last wait.
        if (g_.waits.empty()) {
            g_.alive = false;
            return WaitOutcome::ended;
        }
        auto w = g_.waits.front();
        g_.waits.pop_front();
        // Turns the waited milliseconds into clock nanoseconds, so a 250 ms poll adds 250'000'000.
        // The value is widened first because a 32-bit product would wrap from 4295 ms on.
        if (w == WaitOutcome::timeout) *g_.clock += std::uint64_t{ms} * 1'000'000;
        // `error` is written for a failed wait only. The 6 comes back in the expected log text
        // "(Win32 6)".
        if (w == WaitOutcome::failed) error = 6;
        return w;
    }
    std::optional<std::uint32_t> exit_code(std::uint32_t& error) override {
        if (g_.exit_query_fails) {
            error = 5;
            return std::nullopt;
        }
        return g_.alive ? kStillActive : g_.exit;
    }
    std::optional<std::uint64_t> creation_time(std::uint32_t&) override { return g_.creation; }
    std::optional<std::u16string> image_path(std::uint32_t& error) override {
        if (g_.image_unknown) {
            error = 5;
            return std::nullopt;
        }
        return g_.image;
    }
    std::optional<bool> debugger_present(std::string&) override {
        if (!g_.debugger_throws.empty()) throw std::runtime_error(g_.debugger_throws);
        return g_.debugger;
    }
    std::optional<std::vector<std::u16string>> modules(std::string&) override { return g_.modules; }
    // Stores the requested code as the game's exit code and counts the call, so a test can tell
    // both that the game was ended and with which code.
    bool terminate(std::uint32_t code, std::uint32_t&) override {
        ++g_.terminations;
        g_.alive = false;
        g_.exit = code;
        return true;
    }

private:
    FakeGame& g_;
};

class FakeProcesses final : public ProcessSystem {
public:
    FakeGame game;
    bool open_fails = false;
    std::vector<RunningImage> running_list;
    // The process id is ignored and each successful call opens the same game. Tests for a wrong or
    // reused id therefore change the game's image or creation time, not the id.
    std::unique_ptr<GameProcess> open(std::uint32_t, bool, std::uint32_t& error) override {
        if (open_fails) {
            error = 87;
            return nullptr;
        }
        return std::make_unique<FakeProcess>(game);
    }
    std::optional<std::vector<RunningImage>> running(std::string&) override { return running_list; }
};

class FakeTrust final : public PlatformTrustChecks {
public:
    CodeIntegrityState ci;
    DriverAuditResult drivers;
    // Counts questions put to this fake. Install fills `ci` from the host checks directly, so the
    // count still stands at zero when a test begins.
    int ci_calls = 0;
    CodeIntegrityState code_integrity() override { ++ci_calls; return ci; }
    DriverAuditResult driver_audit() override { return drivers; }
};

// A small installed game: R/P/Binaries/Win64 with the three components and a payload.
struct Install {
    TestDir dir;
    FakeProcesses processes;
    FakeTrust trust;
    std::uint64_t clock = 5'000'000'000;
    GuardianEnvironment env;
    GuardianOptions options;

    Install() {
        const auto bin = dir.host / "R/P/Binaries/Win64";
        write_file(bin / "Game.exe", "game image");
        // Each file holds "component " plus its letter, and the digests in the manifest and in
        // options.components are taken from the same strings. Changing one side alone makes a hash
        // mismatch.
        for (auto n : {"u", "n", "p"}) write_file(bin / (std::string(n) + ".dll"), std::string("component ") + n);
        write_file(bin / "Mods/Kvo/main.lua", "print('hi')");
        // Paths in the manifest start below R, so the entry begins with P/. The size 11 is the
        // length of print('hi') and has to follow the payload text if that changes.
        const std::string manifest = R"({"ue4ssSha256":")" + sha("component u") + R"(","nativeSha256":")" +
                                     sha("component n") + R"(","proxySha256":")" + sha("component p") +
                                     R"(","files":[{"scope":"client","path":"P/Binaries/Win64/Mods/Kvo/main.lua","size":11,"sha256":")" +
                                     sha("print('hi')") + R"("}]})";
        write_file(dir.host / "manifest.json", manifest);
        const std::string catalog = R"({"schema":"brask-trusted-game-module-catalog","version":1,"files":[]})";
        write_file(dir.host / "catalog.json", catalog);

        // Starts from what the host's own checks report, so a test overrides just the trust fields
        // it is about.
        trust.ci = host_trust_checks().code_integrity();
        trust.drivers = host_trust_checks().driver_audit();
        // From here on env and the game hold addresses of members, and the clock lambda holds
        // `this`. An Install must therefore stay where it was built: a copy would still use the
        // clock and fakes of the first one.
        env.processes = &processes;
        env.trust = &trust;
        env.monotonic_ns = [this] { return clock; };
        env.pause = [](auto) {};

        options.game_pid = 4321;
        options.game_path = win("R/P/Binaries/Win64/Game.exe");
        options.components = {{"ue4ss", win("R/P/Binaries/Win64/u.dll"), sha("component u")},
                              {"native", win("R/P/Binaries/Win64/n.dll"), sha("component n")},
                              {"proxy", win("R/P/Binaries/Win64/p.dll"), sha("component p")}};
        options.status_path = win("out/status.json");
        options.log_path = win("out/guardian.log");
        options.status_key = StatusKey{};
        options.manifest_path = win("manifest.json");
        // The digest covers the exact bytes written above. A test that rewrites the manifest or
        // the catalog must also renew the digest in the options, as the module replacement test
        // does.
        options.manifest_sha256 = sha(manifest);
        options.inventory_path = win("catalog.json");
        options.inventory_sha256 = sha(catalog);
        options.grace_ms = 1000;
        options.poll_ms = 250;
        options.rehash_ms = 5000;

        processes.game.image = options.game_path;
        processes.game.clock = &clock;
        // Modules are listed in component order, which lets a test remove native as element 1. The
        // extra library path is no component, and the healthy tests show that it raises no
        // objection.
        for (const auto& c : options.components) processes.game.modules.push_back(c.path);
        processes.game.modules.push_back(u"Z:\\usr\\lib\\libc.so.6");
    }
    std::u16string win(const std::string& rel) const { return dir.win(rel); }
    Json status() const { return Json::parse(read_all(dir.host / "out/status.json")); }
    std::string log() const { return read_all(dir.host / "out/guardian.log"); }
    std::vector<std::string> codes() const {
        std::vector<std::string> out;
        // The document needs a name here: looping over status()["findings"] directly would leave
        // the loop with a reference into a temporary that is already destroyed.
        const Json d = status();
        for (const auto& f : d["findings"]) out.push_back(f["code"]);
        return out;
    }
};

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

struct Monitor {
    Install& in;
    MonitorContext c;
    // Brings the context to the point where a cycle can be judged: prepare, then the first rehash,
    // then the driver audit, which is stored by hand. No time passes here unless a test replaces
    // the clock function.
    explicit Monitor(Install& i) : in(i) {
        prepare_monitor(c, in.options, in.env);
        run_rehash_step(c);
        c.drivers = in.env.trust->driver_audit();
    }
    // Judges one round without waiting, so uptime stands still between calls unless the test moves
    // the clock.
    CycleResult cycle(bool final = false) { return evaluate_cycle(c, final); }
};

TEST(GuardianCycle, HealthyPastGraceWithOrderedAuthenticatedDocument) {
    Install in;
    Monitor m(in);
    EXPECT_EQ(m.cycle().state, "starting");
    // Two seconds in nanoseconds. Uptime becomes 2000 ms, past the 1000 ms grace set by Install,
    // whereas the first cycle was judged at 0 ms.
    in.clock += 2'000'000'000;
    auto r = m.cycle();
    EXPECT_EQ(r.state, "healthy");
    EXPECT_TRUE(r.committed);
    Json d = in.status();
    std::vector<std::string> keys;
    for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
    const std::vector<std::string> expected = {"schema", "version", "state", "detail", "monitorMode", "pid", "session",
                                               "sequence", "updatedAt", "uptimeMs", "checks", "components",
                                               "protectedFiles", "unexpectedFiles", "findings", "enforcement", "mac"};
    // Compares the order as well as the set of keys, which works because Json hands members back
    // in document order.
    EXPECT_EQ(keys, expected);
    // Each of the two cycles wrote a document, so the second one carries sequence 2.
    EXPECT_EQ(d["sequence"], 2);
    EXPECT_EQ(d["uptimeMs"], 2000);
    EXPECT_EQ(d["checks"]["manifest"]["state"], "ok");
    EXPECT_EQ(d["checks"]["codeIntegrity"]["state"], "not-applicable");
    EXPECT_EQ(d["components"][1]["loaded"], true);
    EXPECT_EQ(d["findings"].size(), 0u);
    const std::string mac = d["mac"];
    // The MAC is computed over the compact document without its own member, so that member has to
    // be taken out before the bytes are rebuilt.
    d.erase("mac");
    // The two dump() calls make two temporaries with equal text. Both live until the full
    // expression ends, so the span stays valid while the MAC is computed.
    EXPECT_EQ(mac, hmac_sha256_hex(StatusKey{}, std::span(reinterpret_cast<const std::uint8_t*>(d.dump().data()), d.dump().size())));
}

using Keys = std::vector<std::string>;

Keys keys_of(const Json& object) {
    Keys keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// The audits' own counters are theirs to choose; they open with state and detail and
// close with definitivelyBlocked.
void expect_audit_frame(const Json& audit, const char* name) {
    const Keys k = keys_of(audit);
    // The slice of two keys and back() below need enough elements. A failed ASSERT leaves this
    // helper only, and the calling test goes on.
    ASSERT_GE(k.size(), 3u) << name;
    EXPECT_EQ(Keys(k.begin(), k.begin() + 2), (Keys{"state", "detail"})) << name;
    EXPECT_EQ(k.back(), "definitivelyBlocked") << name;
}

TEST(GuardianCycle, NestedMembersKeepTheirOrder) {
    // The MAC covers the compact bytes, so the order inside every object is data too.
    Install in;
    in.processes.game.debugger = true;  // one finding
    Monitor m(in);
    m.cycle();
    const Json d = in.status();
    const Json& checks = d["checks"];
    EXPECT_EQ(keys_of(checks), (Keys{"process", "debugger", "codeIntegrity", "driverSignatures", "runtimeProcess",
                                     "startupInventory", "gameImage", "modules", "manifest", "unexpectedFiles"}));
    const std::pair<const char*, Keys> objects[] = {
        {"process", {"alive", "pathMatch", "creationMatch", "expectedPath", "actualPath", "creationTime"}},
        {"debugger", {"state", "advisory"}},
        {"codeIntegrity", {"state", "detail", "options", "enabled", "testSigning", "debugMode"}},
        {"startupInventory", {"configured", "state", "detail", "path", "expectedSha256", "currentSha256", "root", "entries"}},
        {"gameImage", {"baselineSha256", "currentSha256", "match"}},
        {"modules", {"scanState", "count"}},
        {"manifest", {"configured", "state", "detail", "path", "expectedSha256", "currentSha256", "filesChecked", "filesFailed"}},
        {"unexpectedFiles", {"state", "count", "truncated"}},
    };
    for (const auto& [name, expected] : objects) EXPECT_EQ(keys_of(checks[name]), expected) << name;
    expect_audit_frame(checks["driverSignatures"], "driverSignatures");
    expect_audit_frame(checks["runtimeProcess"], "runtimeProcess");

    // The ASSERT lines end the test when a list is empty or has the wrong length. Without them a
    // loop over nothing would pass, and reading element 0 would go out of bounds.
    ASSERT_EQ(d["components"].size(), 3u);
    for (const auto& c : d["components"])
        EXPECT_EQ(keys_of(c), (Keys{"id", "expectedPath", "loadedPath", "expectedSha256", "currentSha256", "fileReadable",
                                    "hashMatch", "loaded", "pathMatch", "error"}));
    ASSERT_EQ(d["protectedFiles"].size(), 1u);
    EXPECT_EQ(keys_of(d["protectedFiles"][0]),
              (Keys{"path", "expectedSha256", "currentSha256", "safePath", "fileReadable", "sizeMatch", "hashMatch", "error"}));
    ASSERT_FALSE(d["findings"].empty());
    for (const auto& f : d["findings"]) EXPECT_EQ(keys_of(f), (Keys{"code", "severity", "detail", "blocksRuntime"}));
    EXPECT_EQ(keys_of(d["enforcement"]), (Keys{"runtimeBlocked", "reasonCode", "terminationAttempted",
                                               "terminationSucceeded", "terminationError"}));
}

TEST(GuardianPreflight, NestedMembersKeepTheirOrder) {
    Install in;
    in.options.preflight = true;
    in.trust.drivers.unsigned_definite = 1;  // one finding
    // Preflight needs no Monitor and no game process. Its document differs from the runtime one:
    // codeIntegrity ends with definitivelyBlocked, and findings have no blocksRuntime member.
    run_driver_preflight(in.options, in.env);
    const Json d = in.status();
    EXPECT_EQ(keys_of(d["checks"]), (Keys{"codeIntegrity", "driverSignatures"}));
    EXPECT_EQ(keys_of(d["checks"]["codeIntegrity"]),
              (Keys{"state", "detail", "options", "enabled", "testSigning", "debugMode", "definitivelyBlocked"}));
    expect_audit_frame(d["checks"]["driverSignatures"], "driverSignatures");
    ASSERT_FALSE(d["findings"].empty());
    for (const auto& f : d["findings"]) EXPECT_EQ(keys_of(f), (Keys{"code", "severity", "detail"}));
}

TEST(GuardianCycle, DocumentUptimeIsTheOneGraceWasJudgedBy) {
    Install in;
    // Every clock reading is 600 ms later than the one before.
    in.env.monotonic_ns = [&in] { return in.clock += 600'000'000; };
    // Readings lie 600 ms apart, so a cycle judged inside the 1000 ms grace can have seen an
    // uptime of 600 ms at most. A further reading taken for the document would write 1200 ms, and
    // the last check would fail.
    Monitor m(in);
    EXPECT_EQ(m.cycle().state, "starting");
    EXPECT_LT(in.status()["uptimeMs"].get<std::uint64_t>(), in.options.grace_ms);
}

TEST(GuardianCycle, MissingModuleBlocksOnlyPastGraceAndTheLatchHolds) {
    Install in;
    in.processes.game.modules.erase(in.processes.game.modules.begin() + 1);  // native not loaded
    Monitor m(in);
    EXPECT_EQ(m.cycle().state, "starting");
    EXPECT_FALSE(has(in.codes(), "CORE_MODULE_MISSING_native"));
    // The same missing module is tolerated at 0 ms uptime and blocks at 2000 ms, so the clock step
    // is the only difference between the two cycles.
    in.clock += 2'000'000'000;
    auto r = m.cycle();
    EXPECT_TRUE(r.blocked);
    EXPECT_EQ(in.status()["enforcement"]["reasonCode"], "CORE_MODULE_MISSING_native");
    // The module is back and the cause is gone, yet state and detail must still name the first
    // blocking finding. A block is not lifted by a later good cycle.
    in.processes.game.modules.push_back(in.options.components[1].path);
    r = m.cycle();
    EXPECT_EQ(r.state, "blocked");
    EXPECT_EQ(in.status()["detail"], "Protected component is not loaded from its trusted path: native");
}

TEST(GuardianCycle, TrustedModuleReplacedOnDiskIsSeenAtTheNextRehash) {
    Install in;
    const auto lib = in.dir.host / "R/P/Binaries/Win64/t.dll";
    write_file(lib, "trusted");
    const std::string catalog = R"({"schema":"brask-trusted-game-module-catalog","version":1,"files":[)"
                                R"({"path":"P/Binaries/Win64/t.dll","size":7,"sha256":")" + sha("trusted") + R"("}]})";
    // Replaces the empty catalog with one that lists t.dll. This and the new digest must be in
    // place before the Monitor is built, because preparation works from them.
    write_file(in.dir.host / "catalog.json", catalog);
    in.options.inventory_sha256 = sha(catalog);
    in.processes.game.modules.push_back(in.win("R/P/Binaries/Win64/t.dll"));
    Monitor m(in);
    in.clock += 2'000'000'000;
    EXPECT_EQ(m.cycle().state, "healthy");
    // "swapped" has seven bytes like "trusted", so the size in the catalog still matches and the
    // digest alone gives the change away.
    write_file(lib, "swapped");
    run_rehash_step(m.c);
    EXPECT_TRUE(m.cycle().blocked);
    EXPECT_EQ(in.status()["enforcement"]["reasonCode"], "KNOWN_CHEAT_MODULE_LOADED");
}

TEST(GuardianCycle, IdentityFindingsAreSuspiciousNeverBlocking) {
    // The changes run after the Monitor exists, so the baseline was taken from the right game. The
    // creation case, for example, moves from a recorded 1000 to 2. The image case sets the stored
    // digest directly instead of rewriting Game.exe.
    struct Case { const char* name; std::function<void(Install&, Monitor&)> change; const char* code; } cases[] = {
        {"path", [](Install& i, Monitor&) { i.processes.game.image = i.win("R/Other.exe"); }, "PROCESS_PATH_MISMATCH"},
        {"creation", [](Install& i, Monitor&) { i.processes.game.creation = 2; }, "PROCESS_CREATION_MISMATCH"},
        {"image", [](Install&, Monitor& m) { m.c.current_image = std::string(64, 'e'); }, "GAME_IMAGE_CHANGED"},
    };
    for (const auto& c : cases) {
        Install in;
        Monitor m(in);
        // Past the grace period the state can no longer be "starting", which would hide the
        // "suspicious" verdict under test.
        in.clock += 2'000'000'000;
        c.change(in, m);
        auto r = m.cycle();
        EXPECT_EQ(r.state, "suspicious") << c.name;
        EXPECT_FALSE(r.blocked) << c.name;
        EXPECT_TRUE(has(in.codes(), c.code)) << c.name;
    }
}

TEST(GuardianCycle, AdvisoryOnlyIsHealthyAndSameCyclesLogOnce) {
    Install in;
    in.processes.game.debugger = true;
    Monitor m(in);
    in.clock += 2'000'000'000;
    EXPECT_EQ(m.cycle().state, "healthy");
    EXPECT_EQ(m.cycle().state, "healthy");
    EXPECT_TRUE(has(in.codes(), "DEBUGGER_PRESENT"));
    const std::string log = in.log();
    // Two cycles with the same result leave one line in the log.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    in.processes.game.debugger = false;
    // The debugger finding disappears here. The expected second line shows that a change in
    // findings is logged as well, not just repeated cycles suppressed.
    m.cycle();
    const std::string after = in.log();
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 2);
}

TEST(GuardianCycle, FindingCapDropsTheExtraBlockingFinding) {
    std::vector<Finding> list;
    // Fills the list to its limit with warnings. The blocking finding added next is dropped, and
    // first_blocking_finding returns null, so the order in which findings are added matters once
    // the list is nearly full.
    for (std::size_t i = 0; i < kMaxFindings; ++i) add_finding(list, "X", kWarning, "", false);
    add_finding(list, "B", kCritical, "", true);
    EXPECT_EQ(list.size(), kMaxFindings);
    EXPECT_EQ(first_blocking_finding(list), nullptr);
    // The summary is the state, then for each finding a bar and its code, severity, block mark and
    // detail joined by colons.
    EXPECT_EQ(findings_summary("s", {{"C", kCritical, "d", true}}), "s|C:critical:block:d");
}

TEST(GuardianCycle, PayloadTamperingAndStrayScriptsBlock) {
    // Both versions of main.lua have 11 bytes, so the tampered case is caught by its hash and not
    // by its size. The manifest case leaves the file alone and changes the expected digest
    // instead.
    struct Case { const char* name; std::function<void(Install&)> change; const char* code; } cases[] = {
        {"tampered", [](Install& i) { write_file(i.dir.host / "R/P/Binaries/Win64/Mods/Kvo/main.lua", "print('HI')"); },
         "PROTECTED_FILE_MISMATCH"},
        {"stray", [](Install& i) { write_file(i.dir.host / "R/P/Binaries/Win64/Mods/Other/x.lua", "x"); },
         "UNEXPECTED_PROTECTED_FILE"},
        {"stray, name not UTF-8", [](Install& i) { write_file(i.dir.host / "R/P/Binaries/Win64/Mods/\xff\xfe.lua", "x"); },
         "UNEXPECTED_PROTECTED_FILE"},
        {"component", [](Install& i) { write_file(i.dir.host / "R/P/Binaries/Win64/n.dll", "evil"); }, "CORE_HASH_MISMATCH_native"},
        {"manifest", [](Install& i) { i.options.manifest_sha256 = std::string(64, '0'); }, "MANIFEST_INVALID"},
        {"tool", [](Install& i) { i.processes.running_list.push_back({77, "scanmem", u""}); }, "MEMORY_EDITOR_PROCESS_RUNNING"},
    };
    for (const auto& c : cases) {
        Install in;
        // Runs before the Monitor is built, since building it does the first hashing. A later
        // change to a file would need another rehash step to be seen.
        c.change(in);
        Monitor m(in);
        // The clock has not moved, so these findings block at once within the grace period, unlike
        // a module that is not loaded yet.
        EXPECT_TRUE(m.cycle().blocked) << c.name;
        EXPECT_EQ(in.status()["enforcement"]["reasonCode"], c.code) << c.name;
    }
}

TEST(GuardianRun, GameExitGivesStoppedAndZero) {
    Install in;
    // One timeout, then the exhausted script ends the game. That gives a round at 0 ms, one at 250
    // ms and the closing document, which makes sequence 3.
    in.processes.game.waits = {WaitOutcome::timeout};
    EXPECT_EQ(run_guardian(in.options, in.env), kExitOk);
    EXPECT_EQ(in.status()["state"], "stopped");
    EXPECT_EQ(in.status()["checks"]["process"]["alive"], false);
    EXPECT_EQ(in.status()["sequence"], 3);
}

TEST(GuardianRun, InternalErrorKeepsTheFixedTextAndLogsItsCause) {
    // 602 bytes with a control byte in second place. The expected text replaces that byte with a
    // question mark and is cut at kLogTextMaxBytes, so two bytes are already used before the y's.
    const std::string long_text = "x\x7f" + std::string(600, 'y');
    // In the failed wait case the game still counts as alive, so the failure cannot be taken for a
    // normal end. In the exit query case the wait does report an end, but the code that would
    // confirm it cannot be read.
    struct Case {
        const char* name;
        std::function<void(FakeGame&)> change;
        std::string cause;
    } cases[] = {
        {"failed wait", [](FakeGame& g) { g.waits = {WaitOutcome::failed}; },
         "Cannot wait on the game process (Win32 6)"},
        {"exit unconfirmed", [](FakeGame& g) { g.exit_query_fails = true; },
         "Cannot query the game exit code (Win32 5)"},
        // Outside text: one physical line, no control bytes, bounded.
        {"forged line", [](FakeGame& g) { g.debugger_throws = "bad\r\n2020-01-01T00:00:00.000Z state=healthy\x1b"; },
         "bad??2020-01-01T00:00:00.000Z state=healthy?"},
        {"long", [&](FakeGame& g) { g.debugger_throws = long_text; }, "x?" + std::string(kLogTextMaxBytes - 2, 'y')},
    };
    for (const auto& c : cases) {
        Install in;
        c.change(in.processes.game);
        // An internal error leaves the document "degraded", yet the run still returns kExitOk. The
        // cause goes to the log, and the document gets the fixed sentence only.
        EXPECT_EQ(run_guardian(in.options, in.env), kExitOk) << c.name;
        Json d = in.status();
        EXPECT_EQ(d["state"], "degraded") << c.name;
        EXPECT_EQ(d["detail"], "The runtime guardian encountered an internal error") << c.name;
        const std::string log = in.log();
        // The Z is the end of the line's timestamp. The newline straight after the cause proves
        // that nothing follows it, so a line break inside the text or a cut at the wrong length
        // would make the search fail.
        EXPECT_NE(log.find("Z internal error cause=" + c.cause + "\n"), std::string::npos) << c.name << "\n" << log;
        EXPECT_NE(log.find("Z state=degraded detail=internal guardian error\n"), std::string::npos) << c.name;
    }
}

TEST(GuardianRun, FailedWaitOnAnEndedGameGivesStopped) {
    Install in;
    in.processes.game.waits = {WaitOutcome::failed};
    // With the game no longer alive, exit_code returns a real exit code instead of kStillActive.
    // The failed wait is then read as a normal end and not as an internal error.
    in.processes.game.alive = false;
    EXPECT_EQ(run_guardian(in.options, in.env), kExitOk);
    EXPECT_EQ(in.status()["state"], "stopped");
    EXPECT_EQ(in.status()["detail"], "Game process exited; runtime monitor stopped");
}

TEST(GuardianRun, UnopenableGameSaysMonitoringDidNotStart) {
    Install in;
    in.processes.open_fails = true;
    EXPECT_EQ(run_guardian(in.options, in.env), kExitMonitorUnavailable);
    Json d = in.status();
    EXPECT_EQ(d["state"], "degraded");
    EXPECT_EQ(d["detail"], "The runtime monitor could not start: Cannot open the selected game process (Win32 87)");
    EXPECT_TRUE(has(in.codes(), "PROCESS_OPEN_FAILED"));
    // Only one document is written, because no monitoring round takes place without an open
    // process.
    EXPECT_EQ(d["sequence"], 1);
}

TEST(GuardianRun, BlockedGameIsEndedEvenWhenTheDocumentCannotBeWritten) {
    Install in;
    write_file(in.dir.host / "R/P/Binaries/Win64/u.dll", "tampered");
    // Puts a directory with a child where the status file belongs, so the document cannot take its
    // place. The verdict must then show through the exit code, the termination and the log.
    std::filesystem::create_directories(in.dir.host / "out/status.json/held");
    EXPECT_EQ(run_guardian(in.options, in.env), kExitBlocked);
    EXPECT_EQ(in.processes.game.terminations, 1);
    // The game is ended with the guardian's own blocked code, so its exit code tells why it
    // stopped.
    EXPECT_EQ(in.processes.game.exit, static_cast<std::uint32_t>(kExitBlocked));
    EXPECT_NE(in.log().find("state=blocked"), std::string::npos);
}

TEST(GuardianRun, BlockedDocumentCarriesTheTermination) {
    Install in;
    write_file(in.dir.host / "R/P/Binaries/Win64/u.dll", "tampered");
    EXPECT_EQ(run_guardian(in.options, in.env), kExitBlocked);
    // The document left on disk holds the result of the termination, so it must have been written
    // after the attempt.
    Json e = in.status()["enforcement"];
    EXPECT_EQ(e["runtimeBlocked"], true);
    EXPECT_EQ(e["reasonCode"], "CORE_HASH_MISMATCH_ue4ss");
    EXPECT_EQ(e["terminationAttempted"], true);
    EXPECT_EQ(e["terminationSucceeded"], true);
}

TEST(GuardianRun, OnlyTheMonitoredGameIsTerminated) {
    struct Case {
        const char* name;
        std::uint64_t creation;
        const char* image;  // relative to the install, nothing when unknown
        std::optional<std::uint64_t> baseline;
        std::uint32_t error;
    } cases[] = {
        {"same game", 1000, "R/P/Binaries/Win64/Game.exe", 1000, 0},
        {"same game, other case", 1000, "r/p/binaries/win64/GAME.EXE", 1000, 0},
        {"reused id", 99, "R/P/Binaries/Win64/Game.exe", 1000, kErrorIdentityChanged},
        {"other program, same creation time", 1000, "R/Other.exe", 1000, kErrorIdentityChanged},
        {"image path unknown", 1000, nullptr, 1000, kErrorIdentityChanged},
        {"no baseline", 1000, "R/P/Binaries/Win64/Game.exe", std::nullopt, kErrorNoBaseline},
    };
    for (const auto& c : cases) {
        Install in;
        FakeProcesses& p = in.processes;
        p.game.creation = c.creation;
        p.game.image = c.image ? in.win(c.image) : u"";
        // Makes image_path fail instead of returning an empty path, so the case covers an image
        // that cannot be queried.
        p.game.image_unknown = !c.image;
        // Ending the game takes a known baseline, the same creation time and the same image path,
        // with letter case ignored. For the reused id, 99 against a baseline of 1000 is refused
        // although the path matches.
        auto r = terminate_game(p, 4321, c.baseline, resolve_or_full_path(in.options.game_path));
        // A refusal still counts as an attempt. The error tells it apart from a success, and the
        // termination counter shows that the process was not touched.
        EXPECT_TRUE(r.attempted) << c.name;
        EXPECT_EQ(r.succeeded, c.error == 0) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_EQ(p.game.terminations, c.error == 0 ? 1 : 0) << c.name;
    }
}

TEST(GuardianRun, WrongGamePidNeverEndsAnotherProgram) {
    // The id names another program from the start (its creation time is its own
    // baseline), and a tampered component blocks the run.
    Install in;
    in.processes.game.image = in.win("R/Other.exe");
    write_file(in.dir.host / "R/P/Binaries/Win64/u.dll", "tampered");
    // The tampered component still blocks the run and sets the exit code, while the image path
    // check keeps the other program running.
    EXPECT_EQ(run_guardian(in.options, in.env), kExitBlocked);
    EXPECT_EQ(in.processes.game.terminations, 0);
    Json e = in.status()["enforcement"];
    EXPECT_EQ(e["terminationAttempted"], true);
    EXPECT_EQ(e["terminationSucceeded"], false);
    EXPECT_EQ(e["terminationError"], kErrorIdentityChanged);
}

TEST(GuardianRun, RehashRunsFirstThenOncePerInterval) {
    Install in;
    // 5000 ms rehash, 250 ms poll: rounds at 0 to 9.75 s rehash at 0 and 5 s only.
    in.processes.game.waits = std::deque<WaitOutcome>(39, WaitOutcome::timeout);
    EXPECT_EQ(run_guardian(in.options, in.env), kExitOk);
    // Code integrity is asked about at each rehash, so its call count stands in for the number of
    // rehashes.
    EXPECT_EQ(in.trust.ci_calls, 2);
}

TEST(GuardianPreflight, VerdictsAndExitCodes) {
    // A null `code` means that no findings are expected. An unknown code integrity state degrades
    // the document but still exits with kExitOk, while test signing or a definitely unsigned
    // driver gives the blocking exit code.
    struct Case { CodeIntegrityState ci; std::uint64_t unsigned_drivers; const char* state; int exit; const char* code; };
    CodeIntegrityState testsigning;
    testsigning.state = "ok";
    testsigning.enabled = true;
    testsigning.test_signing = true;
    CodeIntegrityState unknown;
    Case cases[] = {
        {host_trust_checks().code_integrity(), 0, "healthy", kExitOk, nullptr},
        {testsigning, 0, "blocked", kExitPreflightBlocked, "CODE_INTEGRITY_POLICY_BLOCK"},
        {unknown, 0, "degraded", kExitOk, "CODE_INTEGRITY_UNKNOWN"},
        {host_trust_checks().code_integrity(), 2, "blocked", kExitPreflightBlocked, "DRIVER_UNSIGNED_DEFINITE"},
    };
    for (const auto& c : cases) {
        Install in;
        in.options.preflight = true;
        in.trust.ci = c.ci;
        in.trust.drivers.unsigned_definite = c.unsigned_drivers;
        EXPECT_EQ(run_driver_preflight(in.options, in.env), c.exit) << c.state;
        Json d = in.status();
        EXPECT_EQ(d["state"], c.state);
        EXPECT_EQ(d["monitorMode"], "preflight");
        // The gtest macro forms one complete statement, so the else belongs to this if and not to
        // anything inside the macro.
        if (c.code) EXPECT_TRUE(has(in.codes(), c.code)) << c.state;
        else EXPECT_TRUE(d["findings"].empty());
        EXPECT_NE(in.log().find(std::string("mode=preflight state=") + c.state), std::string::npos);
    }
}

}  // namespace
}  // namespace Brask::Guardian
