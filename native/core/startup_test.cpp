/*
 * Drives the startup and update callbacks on a mod built for each test and checks what they leave
 * behind: hook flags, the round counter, log lines, the policy's journal and the JSON files in the
 * runtime folder. Timing is tested by moving the fixture's clock between callbacks. The failure
 * tests swap in a policy or an identity that throws or faults, then call again to see whether
 * preparation recovers. Tests that need other factories must build a new mod, because the
 * factories are handed over at construction.
 */
#include <atomic>
#include <stdexcept>
#include <thread>

#include "native/core/core_test_fixture.h"
#include "platform/win32/files.h"
#include "platform/win32/process.h"
#include "platform/win32/test_temp_folder.h"

namespace Brask::Testing {
namespace {

class StartupTest : public ModTest {
 protected:
  void SetUp() override {
    ModTest::SetUp();
    mod = make_mod();
  }
  // A file that was not written reads as empty text, which the tests use to show that no telemetry
  // was produced.
  std::string telemetry() const {
    return Platform::read_text_file(runtime_.path / "native-light-telemetry.json").value;
  }
};

TEST_F(StartupTest, EngineReadyInstallsTheHooksAndTheUpdateCallbackThenStaysIdle) {
  mod->on_engine_initialized();
  EXPECT_EQ(g_mod.load(), mod.get());
  const auto& h = mod->core.hooks;
  EXPECT_TRUE(h.subsystem_capture && h.engine_tick_pre && h.engine_tick_post && h.begin_play && h.end_play);
  EXPECT_TRUE(mod->core.tick_driver_live);
  EXPECT_TRUE(has_log(u"native startup: world/menu/animation UObject access assigned to engine GameThread"));
  // With the tick hook live the callback returns before it raises the counter, so five calls leave
  // it at 0 and write no telemetry.
  for (int i = 0; i < 5; ++i) mod->on_framework_update();
  EXPECT_EQ(mod->core.update_counter.load(), 0U);
  EXPECT_TRUE(telemetry().empty());
}

// An old run's status in the default folder must not read as this run's.
TEST_F(StartupTest, EngineReadyWritesItsStatusToTheFolderTheCommandLineNames) {
  Platform::TempFolder named;
  const std::string p = named.path.string();
  Platform::set_command_line_for_testing(u"Kvo.exe -trvoRuntime=" + std::u16string(p.begin(), p.end()));
  mod->on_engine_initialized();
  // Put back before the checks, so a failing check cannot leave the changed command line to later
  // tests.
  Platform::reset_command_line();
  EXPECT_FALSE(Platform::read_text_file(named.path / "native-startup-status.json").value.empty());
  EXPECT_TRUE(Platform::read_text_file(runtime_.path / "native-startup-status.json").value.empty());
}

TEST_F(StartupTest, WithoutTheTickHookTheUpdateCallbackDrivesAndWritesTelemetryOncePerSecond) {
  // The engine-ready callback is not called in this test, so no hook is live and the update
  // callback does the round itself.
  mod->on_framework_update();
  EXPECT_EQ(mod->core.update_counter.load(), 1U);
  EXPECT_TRUE(mod->core.runtime_ready);
  const auto& h = mod->core.hooks;
  EXPECT_FALSE(h.subsystem_capture || h.engine_tick_pre || h.engine_tick_post || h.begin_play || h.end_play)
      << "only the engine-ready callback hooks";
  const std::string first = telemetry();
  EXPECT_EQ(first.rfind("{\n  \"tick\": 1,\n  \"proxyUpdatesPerSec\": 0,", 0), 0U) << first;
  // A single round has no interval to measure, hence 0. The match also fixes frameMaxMs as the
  // last entry, with no comma after it.
  EXPECT_NE(first.find("\n  \"frameMaxMs\": 0\n}\n"), std::string::npos) << first;
  clock.advance_ms(500);
  mod->on_framework_update();
  // Only 500 ms have passed since the write, so round 2 must leave the file unchanged.
  EXPECT_EQ(telemetry(), first);
  // Brings the time since the write to 1001 ms, just over the limit. The gaps between rounds were
  // 500 and 501 ms, so the file must show 501.
  clock.advance_ms(501);
  mod->on_framework_update();
  EXPECT_NE(telemetry().find("\"tick\": 3,"), std::string::npos);
  EXPECT_NE(telemetry().find("\"frameMaxMs\": 501"), std::string::npos);
  // Each file's maxima are of its own second.
  EXPECT_NE(telemetry().find("\"proxyApplyIntervalMaxMs\": 0,"), std::string::npos);
  EXPECT_NE(telemetry().find("\"actualTargetErrorMax\": 0,"), std::string::npos);
  // The actor tick drives once its hook is in, even when the engine-tick hook failed.
  mod->core.tick_driver_live = true;
  // The flag alone stops the callback, although hooks.engine_tick_post is still false; the counter
  // stays at 3.
  mod->on_framework_update();
  EXPECT_EQ(mod->core.update_counter.load(), 3U);
}

TEST_F(StartupTest, UpdateCallbackInstallsTheActorTickHookAtRound181WithAPawnAndStops) {
  CannedGame game;
  mod->core.options.actor_tick_hook = true;
  mod->core.local_pawn = game.spawn_player().pawn;
  // Stops one round short: at count 180 the pawn and the option are there, but the test for 181
  // still fails.
  for (int i = 0; i < 180; ++i) mod->on_framework_update();
  EXPECT_FALSE(mod->core.hooks.actor_tick);
  mod->on_framework_update();
  EXPECT_TRUE(mod->core.hooks.actor_tick);
  // The engine-ready callback never ran here, so both this flag and tick_driver_live were set in
  // the course of round 181.
  EXPECT_TRUE(mod->core.hooks.engine_tick_post);
  EXPECT_TRUE(mod->core.tick_driver_live);
  // The callback numbered 182 finds a live driver and returns before counting.
  mod->on_framework_update();
  EXPECT_EQ(mod->core.update_counter.load(), 181U);
}

TEST_F(StartupTest, WithDebugWritesTheUpdateCallbackLogsTickEachTimeTheCounterIsMoreThan300PastTheMark) {
  mod->core.options.debug_writes = true;
  // Counts the lines that are exactly "tick", so other log output does not disturb the result.
  const auto ticks = [this] {
    const auto lines = log_lines();
    return std::count(lines.begin(), lines.end(), std::u16string(u"tick"));
  };
  // The mark starts at 0, and 300 - 0 is not more than 300.
  for (int i = 0; i < 300; ++i) mod->on_framework_update();
  EXPECT_EQ(ticks(), 0);
  mod->on_framework_update();
  EXPECT_EQ(ticks(), 1) << "round 301";
  // The mark is now 301, so round 601 is exactly 300 past it and still logs nothing.
  for (int i = 0; i < 300; ++i) mod->on_framework_update();
  EXPECT_EQ(ticks(), 1);
  mod->on_framework_update();
  EXPECT_EQ(ticks(), 2) << "round 602";
}

TEST_F(StartupTest, RuntimeReadinessRunsOnceAndConfiguresThePolicyWithBothSenders) {
  mod->core.options.world_policy = false;
  mod->core.options.world_policy_budget = 9;
  mod->ensure_runtime_ready();
  // The second call must return on runtime_ready; a repeated preparation would show as a second
  // policy:configure in the journal.
  mod->ensure_runtime_ready();
  EXPECT_EQ(std::count(journal->begin(), journal->end(), "policy:configure"), 1);
  EXPECT_FALSE(policy()->config.enabled);
  EXPECT_EQ(policy()->config.actorBudgetPerTick, 9U);
  EXPECT_EQ(policy()->config.propertyBudgetPerTick, 256U);
  EXPECT_TRUE(static_cast<bool>(policy()->mechanism_intent_sender));
  ASSERT_TRUE(static_cast<bool>(policy()->observation_sender));
  // Without a session nothing is sent and nothing counts as dropped.
  EXPECT_FALSE(policy()->observation_sender({0, 1, false, false, false}));
  // The sender returned at its connection check, ahead of the code that counts drops.
  EXPECT_EQ(mod->net.droppedPackets, 0U);
  EXPECT_TRUE(has_log(u"device identity unavailable; network authentication disabled"));
  EXPECT_EQ(mod->net.device_identity, nullptr) << "no identity is kept to authenticate with";
  EXPECT_TRUE(has_log(u"runtime ready"));
  EXPECT_EQ(policy()->beginPlayHookActive, 0) << "before engine-ready no BeginPlay hook is installed";
  // Installing the hook after the preparation must still reach the policy, which was told false
  // when it was configured.
  mod->install_world_policy_begin_play_hook();
  EXPECT_EQ(policy()->beginPlayHookActive, 1);
}

// Records the call first and throws afterwards, so the failed attempt has already passed its
// settings to the base class.
class ThrowingPolicy : public RecordingPolicy {
 public:
  using RecordingPolicy::RecordingPolicy;
  void configure(const Config& c, const RC::StringType& dir) override {
    RecordingPolicy::configure(c, dir);
    // The count is tested, then lowered: with 1 the first call throws and leaves 0, and the second
    // call passes.
    if (throws-- > 0) throw std::runtime_error("configure \"failed\"");
  }
  int throws = 1;
};

TEST_F(StartupTest, AnExceptionInARoundIsRecordedAndReadinessRunsAgainNextRound) {
  Journal j = journal;
  mod->world.policy = std::make_unique<ThrowingPolicy>(j);
  mod->on_framework_update();
  EXPECT_FALSE(mod->core.runtime_ready);
  // The tick is 1 because the counter is raised before the preparation starts. The quotes in the
  // message must arrive escaped.
  EXPECT_EQ(Platform::read_text_file(runtime_.path / "native-update-exception.json").value,
            "{\"tick\":1,\"exception\":\"std\",\"what\":\"configure \\\"failed\\\"\"}\n");
  EXPECT_TRUE(has_log(u"native update caught std exception"));
  // The failed round left runtime_ready false, so this one prepares from the beginning, and
  // configure no longer throws.
  mod->on_framework_update();
  EXPECT_TRUE(mod->core.runtime_ready);
}

TEST_F(StartupTest, LifecyclePhase) {
  // Raises the counter directly, so none of the other work of a round runs. At 30 the phase must
  // stay 0, as the limit is more than 30.
  for (int i = 0; i < 30; ++i) mod->core.update_counter.fetch_add(1);
  mod->update_lifecycle_phase();
  EXPECT_EQ(mod->core.lifecycle_phase, 0U);
  mod->core.update_counter.fetch_add(1);
  mod->update_lifecycle_phase();
  EXPECT_EQ(mod->core.lifecycle_phase, 1U);
  mod->core.main_map_loaded = true;
  mod->update_lifecycle_phase();
  EXPECT_EQ(mod->core.lifecycle_phase, 4U);
}

class ThrowingDeviceIdentity : public DeviceIdentity {
 public:
  bool ensure() override { throw std::runtime_error("key store \"gone\""); }
};

// An identity that throws while it is made ready is dropped: none is kept to
// authenticate with.
TEST_F(StartupTest, AnIdentityThatThrowsWhileMadeReadyIsDropped) {
  SubObjectFactories f;
  Journal j = journal;
  f.world_policy = [j] { return std::make_unique<RecordingPolicy>(j); };
  f.device_identity = [] { return std::make_unique<ThrowingDeviceIdentity>(); };
  mod = std::make_unique<KvoNativeMod>(std::move(f));
  mod->core.options.runtime_directory = runtime_dir();
  mod->ensure_runtime_ready();
  // The identity's exception is caught inside prepare_runtime, so the runtime still becomes ready.
  EXPECT_TRUE(mod->core.runtime_ready);
  EXPECT_EQ(mod->net.device_identity, nullptr);
  EXPECT_TRUE(mod->net.device_serial.empty());
  EXPECT_TRUE(has_log(u"device identity initialization failed; network authentication disabled"));
}

// The update thread and the game thread both reach readiness before the tick hook
// is live: exactly one of them prepares the runtime, and both see it done.
TEST_F(StartupTest, ReadinessIsSerialisedBetweenTwoThreads) {
  // How the two threads interleave varies from run to run; repeating with a new mod gives a clash
  // more chances to show.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Counts the factory calls, and so the preparations. It is atomic because either thread may be
    // the one that prepares.
    std::atomic<int> identities{0};
    SubObjectFactories f;
    Journal j = journal;
    f.world_policy = [j] { return std::make_unique<RecordingPolicy>(j); };
    f.device_identity = [&identities] {
      identities.fetch_add(1);
      return std::make_unique<UnavailableDeviceIdentity>();
    };
    mod = std::make_unique<KvoNativeMod>(std::move(f));
    mod->core.options.runtime_directory = runtime_dir();
    // The journal is shared by all the rounds, so it is emptied for the count below to cover this
    // mod alone.
    journal->clear();
    // Holds both threads in a spin until they are released together, so that they reach the
    // preparation at nearly the same time.
    std::atomic<bool> go{false};
    std::atomic<int> saw_ready{0};
    auto body = [&] {
      while (!go.load()) std::this_thread::yield();
      mod->ensure_runtime_ready();
      // Checked straight after the return: a thread let through before the preparation was done
      // would not be counted, and the sum would fall short of 2.
      if (mod->core.runtime_ready.load()) saw_ready.fetch_add(1);
    };
    std::thread update_thread(body);
    std::thread game_thread(body);
    go.store(true);
    update_thread.join();
    game_thread.join();
    EXPECT_EQ(identities.load(), 1);
    EXPECT_EQ(saw_ready.load(), 2);
    EXPECT_EQ(std::count(journal->begin(), journal->end(), "policy:configure"), 1);
  }
}


// A machine fault during the preparation ends it like an exception: the tick's
// guard sees it, and the next call, from either thread, prepares anew.
TEST_F(StartupTest, AFaultDuringReadinessLeavesItRetryableFromEitherThread) {
  // Shared by both mods: calls 1 and 3 fault, one for each mod, and calls 2 and 4 are the retries
  // that succeed.
  int calls = 0;
  SubObjectFactories f;
  Journal j = journal;
  f.world_policy = [j] { return std::make_unique<RecordingPolicy>(j); };
  f.device_identity = [&calls]() -> std::unique_ptr<DeviceIdentity> {
    if (++calls == 1) Platform::raise_machine_fault(Platform::kExceptionAccessViolation, 0x20);
    return std::make_unique<DeviceIdentity>();
  };
  mod = std::make_unique<KvoNativeMod>(std::move(f));
  mod->core.options.runtime_directory = runtime_dir();
  // ensure_runtime_ready catches the fault, releases its lock and claim and raises it again, so
  // this outer guard must receive it.
  const auto fault = Platform::run_fault_guarded([&] { mod->ensure_runtime_ready(); });
  ASSERT_TRUE(fault.has_value());
  EXPECT_EQ(fault->code, Platform::kExceptionAccessViolation);
  EXPECT_FALSE(mod->core.runtime_ready);
  // The same thread again: no leftover claim on the preparation.
  EXPECT_FALSE(Platform::run_fault_guarded([&] { mod->ensure_runtime_ready(); }).has_value());
  ASSERT_TRUE(mod->core.runtime_ready) << "the faulted preparation still claims the thread";
  // Another thread is not shut out by a lock the fault skipped.
  mod = std::make_unique<KvoNativeMod>([&] {
    SubObjectFactories g;
    g.world_policy = [j] { return std::make_unique<RecordingPolicy>(j); };
    g.device_identity = [&calls]() -> std::unique_ptr<DeviceIdentity> {
      if (++calls == 3) Platform::raise_machine_fault(Platform::kExceptionAccessViolation, 0x20);
      return std::make_unique<DeviceIdentity>();
    };
    return g;
  }());
  mod->core.options.runtime_directory = runtime_dir();
  // This thread takes the fault while it prepares the second mod; the retry then comes from a
  // different thread.
  ASSERT_TRUE(Platform::run_fault_guarded([&] { mod->ensure_runtime_ready(); }).has_value());
  // If the faulted call had kept the mutex, this thread would block and the join below would never
  // return.
  std::thread other([&] { mod->ensure_runtime_ready(); });
  other.join();
  EXPECT_TRUE(mod->core.runtime_ready);
}

}  // namespace
}  // namespace Brask::Testing
