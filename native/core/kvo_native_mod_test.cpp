/*
 * Checks the order in which the mod makes its sub-objects and takes them down, and that a failing
 * step does not stop the ones after it. The recording doubles handed in through SubObjectFactories
 * write entries such as "pipe:start" to one shared journal, which the tests compare with the
 * expected list. The tests of the destructor's order clear the journal first, so that it holds
 * teardown entries alone. Whether the destructor takes itself to be on the game thread is decided
 * by writing core.game_thread_id before mod.reset().
 */
#include <stdexcept>
#include <thread>

#include "native/core/core_test_fixture.h"
#include "native/core/crash_context.h"
#include "platform/win32/process.h"

namespace Brask::Testing {
namespace {

using ::testing::ElementsAre;

class MainObjectTest : public ModTest {};

TEST_F(MainObjectTest, ConstructorMakesTheFourSubObjectsInOrderAndStartsThePipe) {
  mod = make_mod();
  EXPECT_THAT(*journal, ElementsAre("policy:create", "pipe:create", "camera:create", "voice:create", "pipe:start"));
  EXPECT_EQ(mod->ModName, u"KvoMultiplayerNative");
  // The cursor guard is not available here; construction goes on without it.
  EXPECT_TRUE(has_log(u"GUI cursor guard unavailable: SetCursor import not safely replaceable"));
  EXPECT_TRUE(has_log(u"client IPC bridge listening"));
  EXPECT_FALSE(mod->core.runtime_ready);
}

// What the framework's entry point builds the mod with: every sub-object is made.
TEST_F(MainObjectTest, TheShippedFactoriesMakeEverySubObject) {
  const SubObjectFactories f = SubObjectFactories::defaults();
  // Calling an empty std::function throws, so all five are tested before two of them are called.
  ASSERT_TRUE(f.world_policy && f.pipe_bridge && f.camera_rig && f.voice_chat && f.device_identity);
  EXPECT_NE(f.world_policy(), nullptr);
  EXPECT_NE(f.camera_rig(), nullptr);
}

TEST_F(MainObjectTest, AFailedPipeStartIsLoggedAndConstructionGoesOn) {
  SubObjectFactories f;
  Journal j = journal;
  // Only the pipe factory is filled in; the test expects construction to finish with the others
  // left empty.
  f.pipe_bridge = [j] {
    auto b = std::make_unique<RecordingBridge>(j);
    b->start_result = false;
    return b;
  };
  mod = std::make_unique<KvoNativeMod>(std::move(f));
  EXPECT_TRUE(has_log(u"client IPC bridge failed to start"));
  EXPECT_TRUE(has_log(u"KvoNativeMod ctor leave"));
}

TEST_F(MainObjectTest, AThrowingFactoryPropagatesAndDestroysWhatWasMade) {
  SubObjectFactories f;
  Journal j = journal;
  f.world_policy = [j] { return std::make_unique<RecordingPolicy>(j); };
  f.pipe_bridge = [j] { return std::make_unique<RecordingBridge>(j); };
  f.camera_rig = []() -> std::unique_ptr<CameraRig> { throw std::runtime_error("no camera"); };
  EXPECT_THROW(KvoNativeMod{std::move(f)}, std::runtime_error);
  // A constructor that throws does not run its own destructor body, only the destructors of the
  // members already built. Hence no "pipe:stop" here, and no voice entry: the camera factory threw
  // before the voice was made and the pipe started.
  EXPECT_THAT(*journal, ElementsAre("policy:create", "pipe:create", "pipe:destroy", "policy:destroy"));
}

TEST_F(MainObjectTest, DestructorOffTheGameThreadStopsVoiceAndPipeButLeavesTheCamera) {
  mod = make_mod();
  // One above the current id cannot be this thread, so the destructor skips the cancel and no
  // "camera:cancel" entry appears below.
  mod->core.game_thread_id = Platform::current_thread_id() + 1;
  g_mod.store(mod.get());
  mod->install_crash_context_logger(runtime_dir());
  ASSERT_TRUE(crash_context_log_installed());
  journal->clear();
  mod.reset();
  EXPECT_FALSE(crash_context_log_installed()) << "a fault after the unload reaches no logger of the freed mod";
  EXPECT_THAT(*journal, ElementsAre("policy:destroy", "voice:stop", "voice:destroy", "pipe:stop", "pipe:destroy",
                                    "camera:destroy"));
  EXPECT_EQ(g_mod.load(), nullptr);
  EXPECT_TRUE(has_log(u"KvoNativeMod dtor"));
}

TEST_F(MainObjectTest, DestructorOnTheGameThreadCancelsTheCameraFirst) {
  mod = make_mod();
  mod->core.game_thread_id = Platform::current_thread_id();
  journal->clear();
  mod.reset();
  // front() on an empty vector is undefined, so the test stops here if nothing was recorded.
  ASSERT_FALSE(journal->empty());
  EXPECT_EQ(journal->front(), "camera:cancel:camera-shutdown");
}

// The device identity goes after the key is wiped, so it can look at the key.
class KeyWatchingIdentity : public DeviceIdentity {
 public:
  KeyWatchingIdentity(KvoNativeMod* m, bool* zero) : mod(m), key_zero(zero) {}
  ~KeyWatchingIdentity() override {
    // Starts from the flag and stays true only while each byte is zero; one byte left over makes
    // the result false.
    bool zero = !mod->net.join_password_key_present;
    for (std::uint8_t b : mod->net.join_password_key) zero = zero && b == 0;
    *key_zero = zero;
  }
  KvoNativeMod* mod;
  bool* key_zero;
};

TEST_F(MainObjectTest, DestructorWipesTheJoinKeyBeforeTheDeviceIdentityGoes) {
  mod = make_mod();
  bool key_zero = false;
  // Non-zero bytes and a result that starts false: neither an unwiped key nor an identity that is
  // not destroyed can pass.
  mod->net.join_password_key.fill(0xAB);
  mod->net.join_password_key_present = true;
  mod->net.device_identity = std::make_unique<KeyWatchingIdentity>(mod.get(), &key_zero);
  mod.reset();
  EXPECT_TRUE(key_zero);
}

TEST_F(MainObjectTest, ADestroyedModIsNoLongerTheGlobalPointerButAnotherOneStays) {
  mod = make_mod();
  auto other = make_mod();
  g_mod.store(other.get());
  mod.reset();
  // The destructor clears the global pointer only if it still points to the mod being destroyed.
  EXPECT_EQ(g_mod.load(), other.get());
  other.reset();
  EXPECT_EQ(g_mod.load(), nullptr);
}


// The override throws instead of recording, so no "camera:cancel" entry is expected from it.
class ThrowingCancelCamera : public RecordingCamera {
 public:
  using RecordingCamera::RecordingCamera;
  void cancel_all(const CameraContext&, std::string_view, std::uint64_t) override {
    throw std::runtime_error("cancel failed");
  }
};

// A step that throws is that step's loss only: the hooks must not keep
// reaching a freed object, and voice, pipe and the key are still shut down.
TEST_F(MainObjectTest, AThrowingTeardownStepSkipsNoLaterStep) {
  SubObjectFactories f;
  Journal j = journal;
  f.world_policy = [j] { return std::make_unique<RecordingPolicy>(j); };
  f.pipe_bridge = [j] { return std::make_unique<RecordingBridge>(j); };
  f.camera_rig = [j] { return std::make_unique<ThrowingCancelCamera>(j); };
  f.voice_chat = [j] { return std::make_unique<RecordingVoice>(j); };
  mod = std::make_unique<KvoNativeMod>(std::move(f));
  // With the current thread recorded as the game thread, the destructor reaches the camera cancel,
  // the step that throws.
  mod->core.game_thread_id = Platform::current_thread_id();
  mod->net.join_password_key.fill(0xAB);
  mod->net.join_password_key_present = true;
  g_mod.store(mod.get());
  journal->clear();
  EXPECT_NO_THROW(mod.reset());
  EXPECT_EQ(g_mod.load(), nullptr);
  EXPECT_THAT(*journal, ElementsAre("policy:destroy", "voice:stop", "voice:destroy", "pipe:stop", "pipe:destroy",
                                    "camera:destroy"));
  EXPECT_TRUE(has_log(u"KvoNativeMod dtor"));
}

}  // namespace
}  // namespace Brask::Testing
